// host_output.cpp - the client's private temporary folders, the destinations of
// data from the player (temporary file and rename, or in place through a FIFO and
// a copier thread) and standard input staged for a put (see host_output.h).
#include "host_output.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "interrupts.h"
#include "messages.h"

namespace qmx560::cli {

namespace {

std::string DirName(const std::string &strPath) {
    size_t nSlash = strPath.rfind('/');
    if (nSlash == std::string::npos) return ".";
    if (nSlash == 0) return "/";
    return strPath.substr(0, nSlash);
}

// The file a path leads to: symbolic links followed (also a dangling one, whose
// target is then the file to make). Throws Failure for a loop or a path that
// cannot be read.
std::string ResolveLinks(const std::string &strDest) {
    std::string strPath = strDest;
    for (int nHops = 0; nHops < 40; ++nHops) {
        struct stat st {};
        if (lstat(strPath.c_str(), &st) != 0) {
            if (errno == ENOENT) return strPath;
            throw HostFailure(strDest, errno);
        }
        if (!S_ISLNK(st.st_mode)) return strPath;
        std::vector<char> link(4096);
        ssize_t nLength = readlink(strPath.c_str(), link.data(), link.size() - 1);
        if (nLength < 0) throw HostFailure(strDest, errno);
        std::string strLink(link.data(), static_cast<size_t>(nLength));
        strPath = !strLink.empty() && strLink[0] == '/' ? strLink : DirName(strPath) + "/" + strLink;
    }
    throw HostFailure(strDest, ELOOP);
}

bool WriteAll(int fd, const char *lpData, size_t nLength, int *lpnErrno) {
    while (nLength > 0) {
        ssize_t n = write(fd, lpData, nLength);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            *lpnErrno = n < 0 ? errno : EIO;
            return false;
        }
        lpData += n;
        nLength -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

// ---- the private temporary folder ----

TempDir::TempDir() {
    const char *lpszBase = std::getenv("TMPDIR");
    std::string strTemplate = std::string(lpszBase != nullptr && *lpszBase ? lpszBase : "/tmp") + "/qmx560-XXXXXX";
    std::vector<char> buffer(strTemplate.begin(), strTemplate.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) throw HostFailure(msg::kTemporaryFolder, errno);
    m_strPath = buffer.data();
}

TempDir::~TempDir() {
    if (DIR *lpDir = opendir(m_strPath.c_str())) {
        while (struct dirent *lpEntry = readdir(lpDir)) {
            std::string strName = lpEntry->d_name;
            if (strName != "." && strName != "..") unlink((m_strPath + "/" + strName).c_str());
        }
        closedir(lpDir);
    }
    rmdir(m_strPath.c_str());
}

mode_t NewFileMode() {
    mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// ---- the destination of data from the player ----

HostOutput::HostOutput(const std::string &strDest) : m_strDest(strDest) {
#ifdef _WIN32
    // In-place output goes through a FIFO, which Windows does not have.
    if (strDest == "-") throw Failure{kExitHostFile, Text(msg::kNoInPlaceOnWindows, {msg::kStandardOutput})};
#endif
    if (strDest == "-") {
        m_bInPlace = m_bStdout = true;
        int fd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
        if (fd < 0) throw HostFailure(msg::kStandardOutput, errno);
        StartCopier(fd);
        return;
    }
    m_strTarget = ResolveLinks(strDest);
    struct stat st {};
    if (stat(m_strTarget.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) throw Failure{kExitHostFile, Text(msg::kHostIsDirectory, {strDest})};
        if (!S_ISREG(st.st_mode)) {
#ifdef _WIN32
            throw Failure{kExitHostFile, Text(msg::kNoInPlaceOnWindows, {strDest})};
#endif
            // A FIFO, a device, a socket: written as it is, never replaced.
            m_bInPlace = true;
            // A FIFO waits here for its reader; Ctrl-C ends the wait.
            int fd = open(m_strTarget.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
            if (fd < 0 && errno == EINTR) CheckInterrupt();
            if (fd < 0) throw HostFailure(strDest, errno);
            StartCopier(fd);
            return;
        }
        m_bExisted = true;
        m_oldMode = st.st_mode & 07777;
        m_oldUid = st.st_uid;
        m_oldGid = st.st_gid;
    } else if (errno != ENOENT) {
        throw HostFailure(strDest, errno);
    }
    std::string strTemplate = DirName(m_strTarget) + "/.qmx560-XXXXXX";
    std::vector<char> buffer(strTemplate.begin(), strTemplate.end());
    buffer.push_back('\0');
    int fd = mkstemp(buffer.data());
    if (fd < 0) throw HostFailure(DirName(m_strTarget), errno);
    close(fd);
    m_strLibraryPath = buffer.data();
    SetPartialFile(m_strLibraryPath);
}

HostOutput::~HostOutput() {
    if (!m_bDone) Abandon();
}

void HostOutput::StartCopier(int fdDest) {
    m_fdDest = fdDest;
    m_fifoDir = std::make_unique<TempDir>();
    m_strLibraryPath = m_fifoDir->Path() + "/data";
    if (mkfifo(m_strLibraryPath.c_str(), 0600) != 0) throw HostFailure(m_strLibraryPath, errno);
    // Opening the reading end without waiting, then our own writer, keeps the
    // copier reading until the library has opened, written and closed the FIFO
    // (or failed before it opened it).
    m_fdFifoRead = open(m_strLibraryPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (m_fdFifoRead < 0) throw HostFailure(m_strLibraryPath, errno);
    fcntl(m_fdFifoRead, F_SETFL, fcntl(m_fdFifoRead, F_GETFL) & ~O_NONBLOCK);
    m_fdFifoKeep = open(m_strLibraryPath.c_str(), O_WRONLY | O_CLOEXEC);
    if (m_fdFifoKeep < 0) throw HostFailure(m_strLibraryPath, errno);
    // Ctrl-C belongs to the main thread, which presses Cancel for it.
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGINT);
    pthread_sigmask(SIG_BLOCK, &block, &old);
    m_copier = std::thread([this] {
        std::vector<char> buffer(65536);
        for (;;) {
            ssize_t n = read(m_fdFifoRead, buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            // After a failed write the rest is still read, so the library never waits.
            if (m_nCopyErrno == 0) WriteAll(m_fdDest, buffer.data(), static_cast<size_t>(n), &m_nCopyErrno);
        }
    });
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

void HostOutput::StopCopier() {
    if (m_fdFifoKeep >= 0) close(m_fdFifoKeep);
    m_fdFifoKeep = -1;
    if (m_copier.joinable()) m_copier.join();
    if (m_fdFifoRead >= 0) close(m_fdFifoRead);
    m_fdFifoRead = -1;
    if (m_fdDest >= 0) close(m_fdDest);
    m_fdDest = -1;
    m_fifoDir.reset();
}

void HostOutput::Finish() {
    m_bDone = true;
    if (m_bInPlace) {
        StopCopier();
        if (m_nCopyErrno != 0) throw HostFailure(m_bStdout ? msg::kStandardOutput : m_strDest, m_nCopyErrno);
        return;
    }
    // The owner first: a change of owner clears the set-id bits that the mode restores.
    if (m_bExisted && (m_oldUid != geteuid() || m_oldGid != getegid()))
        if (chown(m_strLibraryPath.c_str(), m_oldUid, m_oldGid) != 0) {
            // Only root may give a file away; the file is then the user's own, as a copy would be.
        }
    if (chmod(m_strLibraryPath.c_str(), m_bExisted ? m_oldMode : NewFileMode()) != 0 ||
        rename(m_strLibraryPath.c_str(), m_strTarget.c_str()) != 0) {
        int nErrno = errno;
        unlink(m_strLibraryPath.c_str());
        SetPartialFile("");
        throw HostFailure(m_strDest, nErrno);
    }
    SetPartialFile("");
}

void HostOutput::Abandon() {
    m_bDone = true;
    if (m_bInPlace) {
        StopCopier();
        return;
    }
    unlink(m_strLibraryPath.c_str());
    SetPartialFile("");
}

// ---- standard input for a put ----

void StageStandardInput(const std::string &strPath) {
    int fd = open(strPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) throw HostFailure(strPath, errno);
    std::vector<char> buffer(65536);
    int nErrno = 0;
    for (;;) {
        ssize_t n = read(STDIN_FILENO, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) {
            if (Interrupted()) break;
            continue;
        }
        if (n < 0) {
            nErrno = errno;
            break;
        }
        if (n == 0) break;
        if (!WriteAll(fd, buffer.data(), static_cast<size_t>(n), &nErrno)) break;
    }
    if (close(fd) != 0 && nErrno == 0) nErrno = errno;
    CheckInterrupt();
    if (nErrno != 0) throw HostFailure(msg::kStandardInput, nErrno);
}

}  // namespace qmx560::cli
