// sim_folder_lock.h - the claim a simulated player holds on its folder while it is
// attached, as a process claims a real player's USB interface: an exclusive lock
// on the folder itself (no lock file, so a folder the user may not write can be
// claimed too), taken without waiting and held until the claim is dropped or the
// process ends. A second claim of the same folder fails, from another process and
// from this one alike.
//
// Owns also the holder record, the file "in-use" in a writable folder that says who
// holds the claim (process id, program, mount point), written when the claim is
// taken or the holder's description changes and removed before the claim goes; and
// reading it back for a program the claim refused, checked against the processes
// that are alive (a record left by a process that ended, or by one that handed the
// claim to a child, as a mount that goes to the background does, is not believed
// without the process that holds the folder open).
#pragma once

#include <cstdint>
#include <string>

namespace qmx560::sim {

// Who holds a folder: a process id of 0, an empty program or mount point, when it
// is not known.
struct FolderHolder {
    uint32_t dwProcessId = 0;
    std::string program;
    std::string mountPoint;
};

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
    // A claim taken writes the holder record with this process's description.
    Result Take(const std::string &sDir);
    void Release();
    bool Held() const { return m_nHandle != -1; }
    // Writes the holder record again (after the description changed).
    void Record() const;

    // What this process says of itself in the records it writes: its program ("" for
    // the name the system knows it by) and the mount point it serves ("" for none).
    static void Describe(const std::string &program, const std::string &mountPoint);
    // Who holds sDir by its record and the live processes; false when nothing is
    // known of the holder.
    static bool ReadHolder(const std::string &sDir, FolderHolder *lpHolder);

private:
    intptr_t m_nHandle = -1;  // the folder's descriptor (a HANDLE on Windows)
    std::string m_sDir;
    std::string m_sRecord;  // made at Take, so that Release allocates nothing
};

}  // namespace qmx560::sim
