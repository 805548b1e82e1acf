// host_output.cpp - the client's private temporary folders, the destinations of
// data from the player (temporary file and rename, or in place through a FIFO and
// a copier thread) and standard input staged for a put (see host_output.h).
#include "host_output.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "host.h"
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
        bool bLink = false;
        if (host::LinkStatus(strPath.c_str(), &st, &bLink) != 0) {
            if (errno == ENOENT) return strPath;
            throw HostFailure(strDest, errno);
        }
        if (!bLink) return strPath;
        std::string strLink;
        if (!host::ReadLink(strPath, &strLink)) throw HostFailure(strDest, errno);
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

// The run's private folders beside the targets of data from the player, one per
// directory, kept until the folder they are in goes (a TempDir) or the run ends.
struct BesideFolders {
    std::map<std::string, std::unique_ptr<TempDir>> folders;
    bool bEnding = false;
    ~BesideFolders() {
        bEnding = true;
        folders.clear();
    }
};

BesideFolders &Beside() {
    static BesideFolders s_beside;
    return s_beside;
}

}  // namespace

// ---- the private temporary folder ----

TempDir::TempDir() : TempDir(std::string()) {}

TempDir::TempDir(const std::string &strParent) {
    const char *lpszBase = std::getenv("TMPDIR");
    std::string strTemplate = strParent.empty()
                                  ? std::string(lpszBase != nullptr && *lpszBase ? lpszBase : "/tmp") + "/qmx560-XXXXXX"
                                  : strParent + "/.qmx560-XXXXXX";
    std::vector<char> buffer(strTemplate.begin(), strTemplate.end());
    buffer.push_back('\0');
    if (host::MakeTempDirectory(buffer.data()) == nullptr)
        throw HostFailure(strParent.empty() ? std::string(msg::kTemporaryFolder) : strParent, errno);
    m_strPath = buffer.data();
}

TempDir::~TempDir() {
    // A private folder of the run's in this one goes first, with what it holds.
    BesideFolders &beside = Beside();
    if (!beside.bEnding) {
        auto found = beside.folders.find(m_strPath);
        if (found != beside.folders.end()) {
            std::unique_ptr<TempDir> inside = std::move(found->second);
            beside.folders.erase(found);
        }
    }
    if (DIR *lpDir = opendir(m_strPath.c_str())) {
        while (struct dirent *lpEntry = readdir(lpDir)) {
            std::string strName = lpEntry->d_name;
            if (strName != "." && strName != "..") unlink((m_strPath + "/" + strName).c_str());
        }
        closedir(lpDir);
    }
    rmdir(m_strPath.c_str());
}

// ---- the destination of data from the player ----

HostOutput::HostOutput(const std::string &strDest) : m_strDest(strDest) {
    // In-place output goes through a FIFO, which not every system has.
    if (strDest == "-" && !host::WritesInPlace())
        throw Failure{kExitHostFile, Text(msg::kNoInPlaceOnWindows, {msg::kStandardOutput})};
    if (strDest == "-") {
        m_bInPlace = m_bStdout = true;
        int fd = host::DuplicateStandardOutput();
        if (fd < 0) throw HostFailure(msg::kStandardOutput, errno);
        StartCopier(fd);
        return;
    }
    m_strTarget = ResolveLinks(strDest);
    struct stat st {};
    if (stat(m_strTarget.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) throw Failure{kExitHostFile, Text(msg::kHostIsDirectory, {strDest})};
        if (!S_ISREG(st.st_mode)) {
            if (!host::WritesInPlace()) throw Failure{kExitHostFile, Text(msg::kNoInPlaceOnWindows, {strDest})};
            // A FIFO, a device, a socket: written as it is, never replaced.
            m_bInPlace = true;
            // A FIFO waits here for its reader; Ctrl-C ends the wait.
            int fd = host::OpenInPlace(m_strTarget.c_str());
            if (fd < 0 && errno == EINTR) CheckInterrupt();
            if (fd < 0) throw HostFailure(strDest, errno);
            StartCopier(fd);
            return;
        }
        m_bExisted = true;
        m_replaced = st;
    } else if (errno != ENOENT) {
        throw HostFailure(strDest, errno);
    }
    // The run's private folder beside the target, made once for its directory; the
    // file's name there is the run's alone.
    static unsigned long s_nCopies = 0;
    std::unique_ptr<TempDir> &lpBeside = Beside().folders[DirName(m_strTarget)];
    if (!lpBeside) lpBeside = std::make_unique<TempDir>(DirName(m_strTarget));
    m_strLibraryPath = lpBeside->Path() + "/" + std::to_string(++s_nCopies);
    SetPartialFile(m_strLibraryPath, lpBeside->Path());
}

HostOutput::~HostOutput() {
    if (!m_bDone) Abandon();
}

void HostOutput::StartCopier(int fdDest) {
    m_fdDest = fdDest;
    m_fifoDir = std::make_unique<TempDir>();
    m_strLibraryPath = m_fifoDir->Path() + "/data";
    if (host::MakeFifo(m_strLibraryPath.c_str()) != 0) throw HostFailure(m_strLibraryPath, errno);
    // Opening the reading end without waiting, then our own writer, keeps the
    // copier reading until the library has opened, written and closed the FIFO
    // (or failed before it opened it).
    m_fdFifoRead = host::OpenFifo(m_strLibraryPath.c_str(), false);
    if (m_fdFifoRead < 0) throw HostFailure(m_strLibraryPath, errno);
    m_fdFifoKeep = host::OpenFifo(m_strLibraryPath.c_str(), true);
    if (m_fdFifoKeep < 0) throw HostFailure(m_strLibraryPath, errno);
    // Ctrl-C belongs to the main thread, which presses Cancel for it.
    host::InterruptsHeld held;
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
    if (m_bExisted) host::KeepOwner(m_strLibraryPath.c_str(), m_replaced);
    // A new copy has the mode the library made it with: 0666 less the umask.
    if ((m_bExisted && chmod(m_strLibraryPath.c_str(), static_cast<unsigned int>(m_replaced.st_mode & 07777)) != 0) ||
        host::RenameReplacing(m_strLibraryPath.c_str(), m_strTarget.c_str()) != 0) {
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
    int fd = host::CreateNew(strPath.c_str());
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
