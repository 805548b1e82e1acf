// sim_folder_lock.cpp - the simulated player's claim on its folder: flock on a
// read-only descriptor of the folder (POSIX), or the folder opened with no
// sharing (Windows).
#include "sim/sim_folder_lock.h"

#include <utility>

#if defined(_WIN32)
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace qmx560::sim {

SimFolderLock::SimFolderLock(SimFolderLock &&other) noexcept : m_nHandle(std::exchange(other.m_nHandle, -1)) {}

SimFolderLock &SimFolderLock::operator=(SimFolderLock &&other) noexcept {
    if (this != &other) {
        Release();
        m_nHandle = std::exchange(other.m_nHandle, -1);
    }
    return *this;
}

#if defined(_WIN32)

SimFolderLock::Result SimFolderLock::Take(const std::string &sDir) {
    Release();
    HANDLE hDir = CreateFileA(sDir.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (hDir == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_SHARING_VIOLATION ? InUse : Failed;
    m_nHandle = reinterpret_cast<intptr_t>(hDir);
    return Taken;
}

void SimFolderLock::Release() {
    if (m_nHandle != -1) CloseHandle(reinterpret_cast<HANDLE>(m_nHandle));
    m_nHandle = -1;
}

#else

SimFolderLock::Result SimFolderLock::Take(const std::string &sDir) {
    Release();
    int nFd = open(sDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (nFd < 0) return Failed;
    // Each open of the folder is a lock of its own, so a second claim from this
    // process conflicts as one from another process does.
    while (flock(nFd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        int nError = errno;
        close(nFd);
        return nError == EWOULDBLOCK ? InUse : Failed;
    }
    m_nHandle = nFd;
    return Taken;
}

void SimFolderLock::Release() {
    if (m_nHandle != -1) close(static_cast<int>(m_nHandle));
    m_nHandle = -1;
}

#endif

}  // namespace qmx560::sim
