// sim_folder_lock.cpp - the simulated player's claim on its folder: flock on a
// read-only descriptor of the folder (POSIX), or the folder opened with no
// sharing (Windows); and the holder record beside it (see sim_folder_lock.h).
#include "sim/sim_folder_lock.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace qmx560::sim {

namespace {

constexpr char kHolderRecord[] = "/in-use";

struct Description {
    std::string program;
    std::string mountPoint;
};
Description &ThisProcess() {
    static Description s_description;
    return s_description;
}

uint32_t ThisProcessId() {
#if defined(_WIN32)
    return GetCurrentProcessId();
#else
    return static_cast<uint32_t>(getpid());
#endif
}

// The name the system knows a process by; "" when it cannot tell.
std::string ProcessName(uint32_t dwProcessId) {
#if defined(__linux__)
    std::string path = "/proc/" + std::to_string(dwProcessId) + "/comm";
    std::FILE *lpFile = std::fopen(path.c_str(), "r");
    if (lpFile == nullptr) return {};
    char szName[64] = "";
    bool bRead = std::fgets(szName, sizeof szName, lpFile) != nullptr;
    std::fclose(lpFile);
    if (!bRead) return {};
    std::string name = szName;
    while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
    return name;
#else
    (void)dwProcessId;
    return {};
#endif
}

// Keeps a line of the record to one line of printable text.
std::string OneLine(const std::string &text) {
    std::string line;
    for (char c : text) line += (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) ? '?' : c;
    return line;
}

bool ReadRecord(const std::string &sDir, FolderHolder *lpHolder) {
    std::FILE *lpFile = std::fopen((sDir + kHolderRecord).c_str(), "r");
    if (lpFile == nullptr) return false;
    char szLine[8192];
    bool bAny = false;
    while (std::fgets(szLine, sizeof szLine, lpFile) != nullptr) {
        std::string line = szLine;
        if (line.back() != '\n') continue;  // a line not yet written whole
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        size_t nSpace = line.find(' ');
        if (nSpace == std::string::npos) continue;
        std::string key = line.substr(0, nSpace), value = line.substr(nSpace + 1);
        if (key == "pid") {
            char *lpEnd = nullptr;
            unsigned long nPid = std::strtoul(value.c_str(), &lpEnd, 10);
            if (lpEnd != value.c_str() && *lpEnd == '\0' && nPid <= 0xFFFFFFFFul) {
                lpHolder->dwProcessId = static_cast<uint32_t>(nPid);
                bAny = true;
            }
        } else if (key == "program") {
            lpHolder->program = OneLine(value);  // a record is anyone's file: no control characters pass
        } else if (key == "mountpoint") {
            lpHolder->mountPoint = OneLine(value);
        }
    }
    std::fclose(lpFile);
    return bAny;
}

#if defined(__linux__)
bool Alive(uint32_t dwProcessId) {
    if (dwProcessId == 0 || dwProcessId > static_cast<uint32_t>(INT_MAX)) return false;
    return kill(static_cast<pid_t>(dwProcessId), 0) == 0 || errno == EPERM;
}

// The processes this one may look at that hold the folder open, lowest id first:
// the claim is such a descriptor.
std::vector<uint32_t> ProcessesHolding(const std::string &sDir) {
    std::vector<uint32_t> found;
    char szReal[PATH_MAX];
    if (realpath(sDir.c_str(), szReal) == nullptr) return found;
    DIR *lpProc = opendir("/proc");
    if (lpProc == nullptr) return found;
    while (dirent *lpEntry = readdir(lpProc)) {
        char *lpEnd = nullptr;
        unsigned long nPid = std::strtoul(lpEntry->d_name, &lpEnd, 10);
        if (lpEnd == lpEntry->d_name || *lpEnd != '\0' || nPid == 0) continue;
        std::string fds = std::string("/proc/") + lpEntry->d_name + "/fd";
        DIR *lpFds = opendir(fds.c_str());
        if (lpFds == nullptr) continue;
        bool bHolds = false;
        while (dirent *lpFd = readdir(lpFds)) {
            if (lpFd->d_name[0] == '.') continue;
            char szTarget[PATH_MAX];
            ssize_t nLen = readlink((fds + "/" + lpFd->d_name).c_str(), szTarget, sizeof szTarget - 1);
            if (nLen <= 0) continue;
            szTarget[nLen] = '\0';
            if (std::strcmp(szTarget, szReal) == 0) {
                bHolds = true;
                break;
            }
        }
        closedir(lpFds);
        if (bHolds) found.push_back(static_cast<uint32_t>(nPid));
    }
    closedir(lpProc);
    std::sort(found.begin(), found.end());
    return found;
}
#endif

}  // namespace

SimFolderLock::SimFolderLock(SimFolderLock &&other) noexcept
    : m_nHandle(std::exchange(other.m_nHandle, -1)),
      m_sDir(std::move(other.m_sDir)),
      m_sRecord(std::move(other.m_sRecord)) {}

SimFolderLock &SimFolderLock::operator=(SimFolderLock &&other) noexcept {
    if (this != &other) {
        Release();
        m_nHandle = std::exchange(other.m_nHandle, -1);
        m_sDir = std::move(other.m_sDir);
        m_sRecord = std::move(other.m_sRecord);
    }
    return *this;
}

void SimFolderLock::Describe(const std::string &program, const std::string &mountPoint) {
    ThisProcess().program = OneLine(program);
    ThisProcess().mountPoint = OneLine(mountPoint);
}

void SimFolderLock::Record() const {
    if (!Held()) return;
    uint32_t dwPid = ThisProcessId();
    std::string program = ThisProcess().program.empty() ? ProcessName(dwPid) : ThisProcess().program;
    std::string text = "pid " + std::to_string(dwPid) + "\nprogram " + program + "\n";
    if (!ThisProcess().mountPoint.empty()) text += "mountpoint " + ThisProcess().mountPoint + "\n";
    std::string path = m_sDir + kHolderRecord;
#if defined(_WIN32)
    // Written beside and renamed over, so that a reader never sees half a record; a
    // folder that may not be written keeps none.
    std::string temp = path + ".new";
    std::FILE *lpFile = std::fopen(temp.c_str(), "w");
    if (lpFile == nullptr) return;
    bool bWritten = std::fwrite(text.data(), 1, text.size(), lpFile) == text.size();
    bWritten = std::fclose(lpFile) == 0 && bWritten;
    if (!bWritten || !MoveFileExA(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) std::remove(temp.c_str());
#else
    // Written in place by one write into the emptied file, whose size grows only as
    // the bytes are in: a reader finds the record empty (and waits for it), or takes
    // the lines it finds ended. A folder that may not be written keeps none.
    int nFd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (nFd < 0) return;
    ssize_t nWritten;
    do nWritten = write(nFd, text.data(), text.size());
    while (nWritten < 0 && errno == EINTR);
    close(nFd);
    if (nWritten != static_cast<ssize_t>(text.size())) std::remove(path.c_str());
#endif
}

bool SimFolderLock::ReadHolder(const std::string &sDir, FolderHolder *lpHolder) {
    FolderHolder record;
    bool bRecord = ReadRecord(sDir, &record);
#if defined(__linux__)
    std::vector<uint32_t> holding = ProcessesHolding(sDir);
    // A holder writes its record just after it took the folder: a reader that came
    // in between waits for it a little.
    for (int nTry = 0; nTry < 20 && !holding.empty() && !bRecord; ++nTry) {
        usleep(5000);
        bRecord = ReadRecord(sDir, &record);
    }
    if (bRecord && std::find(holding.begin(), holding.end(), record.dwProcessId) != holding.end()) {
        *lpHolder = record;
        return true;
    }
    if (!holding.empty()) {
        // The process that wrote the record ended and left the claim to its child (a
        // mount going to the background): the child is the one it describes.
        if (bRecord && !Alive(record.dwProcessId)) {
            *lpHolder = record;
        } else {
            *lpHolder = FolderHolder{};
            lpHolder->program = ProcessName(holding.front());
        }
        lpHolder->dwProcessId = holding.front();
        return true;
    }
    // A holder this process may not look at: its record, while its process lives.
    if (bRecord && Alive(record.dwProcessId)) {
        *lpHolder = record;
        return true;
    }
    return false;
#else
    if (bRecord) *lpHolder = record;
    return bRecord;
#endif
}

#if defined(_WIN32)

SimFolderLock::Result SimFolderLock::Take(const std::string &sDir) {
    Release();
    HANDLE hDir = CreateFileA(sDir.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (hDir == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_SHARING_VIOLATION ? InUse : Failed;
    m_nHandle = reinterpret_cast<intptr_t>(hDir);
    m_sDir = sDir;
    m_sRecord = sDir + kHolderRecord;
    Record();
    return Taken;
}

void SimFolderLock::Release() {
    if (m_nHandle != -1) {
        std::remove(m_sRecord.c_str());
        CloseHandle(reinterpret_cast<HANDLE>(m_nHandle));
    }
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
    m_sDir = sDir;
    m_sRecord = sDir + kHolderRecord;
    Record();
    return Taken;
}

void SimFolderLock::Release() {
    if (m_nHandle != -1) {
        // The record goes while the claim is still held, so it never removes another's.
        std::remove(m_sRecord.c_str());
        close(static_cast<int>(m_nHandle));
    }
    m_nHandle = -1;
}

#endif

}  // namespace qmx560::sim
