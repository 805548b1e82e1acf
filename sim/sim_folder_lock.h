// sim_folder_lock.h - the claim a simulated player holds on its folder while it is
// attached, as a process claims a real player's USB interface: an exclusive lock
// on the folder itself (no lock file, so a folder the user may not write can be
// claimed too), taken without waiting and held until the claim is dropped or the
// process ends. A second claim of the same folder fails, from another process and
// from this one alike.
#pragma once

#include <cstdint>
#include <string>

namespace qmx560::sim {

class SimFolderLock {
public:
    enum Result { Taken, InUse, Failed };

    SimFolderLock() = default;
    ~SimFolderLock() { Release(); }
    SimFolderLock(SimFolderLock &&other) noexcept;
    SimFolderLock &operator=(SimFolderLock &&other) noexcept;
    SimFolderLock(const SimFolderLock &) = delete;
    SimFolderLock &operator=(const SimFolderLock &) = delete;

    // Claims the folder sDir (which must exist); InUse when another claim holds it.
    Result Take(const std::string &sDir);
    void Release();
    bool Held() const { return m_nHandle != -1; }

private:
    intptr_t m_nHandle = -1;  // the folder's descriptor (a HANDLE on Windows)
};

}  // namespace qmx560::sim
