// host_posix.cpp - the host seam on POSIX systems (see host.h).
#include "host.h"

#include <dirent.h>
#include <fcntl.h>
#include <iconv.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace qmx560::host {

bool IsPathSeparator(char c) { return c == '/'; }

bool LostCharacters(const std::string &) { return false; }  // names are bytes, passed as they are

int ArgumentThatLostCharacters(int, char **) { return -1; }

int RenameReplacing(const char *lpszFrom, const char *lpszTo) { return rename(lpszFrom, lpszTo); }

int MakeDirectory(const char *lpszPath, unsigned int nMode) { return mkdir(lpszPath, static_cast<mode_t>(nMode)); }

char *MakeTempDirectory(char *lpszTemplate) { return mkdtemp(lpszTemplate); }

bool RealPath(const std::string &strPath, std::string *lpstrReal) {
    char szReal[4096];
    if (realpath(strPath.c_str(), szReal) == nullptr) return false;
    *lpstrReal = szReal;
    return true;
}

// The target is stored as written: a relative one is resolved from the folder of the link, not
// from the current directory.
int LinkOrCopy(const char *lpszTarget, const char *lpszPath) { return symlink(lpszTarget, lpszPath); }

int LinkStatus(const char *lpszPath, struct stat *lpStatus, bool *lpbLink) {
    if (lstat(lpszPath, lpStatus) != 0) return -1;
    *lpbLink = S_ISLNK(lpStatus->st_mode);
    return 0;
}

bool ReadLink(const std::string &strPath, std::string *lpstrTarget) {
    std::vector<char> link(4096);
    ssize_t nLength = readlink(strPath.c_str(), link.data(), link.size() - 1);
    if (nLength < 0) return false;
    // readlink adds no terminating zero, so the returned length marks the end of the text.
    lpstrTarget->assign(link.data(), static_cast<size_t>(nLength));
    return true;
}

unsigned int NewFileMode() {
    // The mask can only be read by setting it, so it is put back at once; it belongs to the whole
    // process. With a mask of 022 the result is 0666 & ~022 = 0644.
    mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

void KeepOwner(const char *lpszPath, const struct stat &replaced) {
    // The owner first: a change of owner clears the set-id bits that the mode restores.
    if (replaced.st_uid != geteuid() || replaced.st_gid != getegid())
        if (chown(lpszPath, replaced.st_uid, replaced.st_gid) != 0) {
            // Only root may give a file away; the file is then the user's own, as a copy would be.
        }
}

// O_EXCL makes the call fail with EEXIST when the name is taken, even by a symbolic link, so an
// existing file is never opened or cut short.
int CreateNew(const char *lpszPath) { return open(lpszPath, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600); }

unsigned long long FreeBytes(const std::string &strFolder) {
    struct statvfs st {};
    if (statvfs(strFolder.c_str(), &st) != 0) return 0;
    // f_bavail counts the blocks open to ordinary users, in units of f_frsize. The cast comes
    // before the product to keep it in 64 bits: 2,000,000 blocks of 4096 bytes are 8,192,000,000.
    // A full file system gives 0 too.
    return static_cast<unsigned long long>(st.f_bavail) * st.f_frsize;
}

bool WritesInPlace() { return true; }

// With neither O_CREAT nor O_TRUNC the destination must already exist. Opening a FIFO here waits
// until it has a reader.
int OpenInPlace(const char *lpszPath) { return open(lpszPath, O_WRONLY | O_NOCTTY | O_CLOEXEC); }

// The lowest number allowed is 3, so the copy cannot take the place of a closed standard stream,
// and closing it leaves standard output open.
int DuplicateStandardOutput() { return fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3); }

int MakeFifo(const char *lpszPath) { return mkfifo(lpszPath, 0600); }

int OpenFifo(const char *lpszPath, bool bWriter) {
    if (bWriter) return open(lpszPath, O_WRONLY | O_CLOEXEC);
    // A non-blocking open for reading returns without a writer, while the writer's open above
    // waits for a reader; so the reading end is opened first. Clearing the flag afterwards makes
    // reads wait for data once a writer is there; before that, a read reports end of file.
    int fd = open(lpszPath, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

int SetEnvironment(const char *lpszName, const char *lpszValue) { return setenv(lpszName, lpszValue, 1); }

std::string StateFile() {
    const char *lpszState = std::getenv("XDG_STATE_HOME");
    const char *lpszHome = std::getenv("HOME");
    std::string strBase;
    // Only absolute values count; a relative or empty XDG_STATE_HOME is passed over for HOME.
    // HOME=/home/u gives /home/u/.local/state/qmx560/cwd.
    if (lpszState != nullptr && *lpszState == '/')
        strBase = lpszState;
    else if (lpszHome != nullptr && *lpszHome == '/')
        strBase = std::string(lpszHome) + "/.local/state";
    else
        return "";
    return strBase + "/qmx560/cwd";
}

bool LocalTime(std::time_t tWhen, std::tm *lpLocal) { return localtime_r(&tWhen, lpLocal) != nullptr; }

std::string CodeSet() {
    // As the library reads it: the first of LC_ALL, LC_CTYPE and LANG that is set,
    // its part after the dot; UTF-8 when none names one.
    for (const char *lpszVar : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char *lpszValue = std::getenv(lpszVar);
        // An empty variable counts as unset. The first one with a value decides alone: LC_ALL=C
        // gives UTF-8 even when LANG names another code set.
        if (lpszValue == nullptr || *lpszValue == '\0') continue;
        const char *lpszDot = std::strchr(lpszValue, '.');
        if (lpszDot == nullptr) return "UTF-8";
        std::string strCodeSet(lpszDot + 1);
        // Drops the modifier: "de_DE.ISO-8859-15@euro" leaves "ISO-8859-15". Without an "@", find
        // returns npos and substr keeps the whole text.
        strCodeSet = strCodeSet.substr(0, strCodeSet.find('@'));
        return strCodeSet.empty() ? "UTF-8" : strCodeSet;
    }
    return "UTF-8";
}

size_t FirstInvalidByte(const std::string &strName, const std::string &strCodeSet) {
    // Whatever iconv does not take as text in the code set. The conversion is
    // opened once (the client and the mount's library thread call this alone).
    static std::string strOpened;
    static iconv_t toWide = reinterpret_cast<iconv_t>(-1);
    if (strOpened != strCodeSet) {
        if (toWide != reinterpret_cast<iconv_t>(-1)) iconv_close(toWide);
        toWide = iconv_open("UTF-16LE", strCodeSet.c_str());
        // Remembered even when iconv_open failed, so an unknown code set is not tried again for
        // each name.
        strOpened = strCodeSet;
    }
    if (toWide == reinterpret_cast<iconv_t>(-1)) return std::string::npos;  // unknown here: the library decides
    // Returns the converter to its initial state, since an earlier name may have stopped it
    // midway.
    iconv(toWide, nullptr, nullptr, nullptr, nullptr);
    char *lpIn = const_cast<char *>(strName.data());
    size_t nIn = strName.size();
    char abOut[1024];
    while (nIn > 0) {
        char *lpOut = abOut;
        size_t nOut = sizeof abOut;
        if (iconv(toWide, &lpIn, &nIn, &lpOut, &nOut) != static_cast<size_t>(-1)) break;
        // E2BIG only means that abOut is full: its content is not needed, and the loop goes on
        // from where lpIn now stands. On other errors iconv leaves lpIn at the start of the bytes
        // it refused, so the difference is their offset: 2 for "ab" followed by a bad byte.
        if (errno != E2BIG) return static_cast<size_t>(lpIn - strName.data());
    }
    return std::string::npos;
}

size_t TerminalColumns() {
    struct winsize size {};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col >= 20) return size.ws_col;
    return 80;
}

void InstallInterruptHandler(void (*lpfnHandler)(int)) {
    struct sigaction action {};
    // sa_flags stays zero, so SA_RESTART is off and a blocking call that Ctrl-C interrupts can
    // return with EINTR. The handler also stays installed after it has run.
    action.sa_handler = lpfnHandler;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
}

// The header keeps the mask as plain bytes, so this check is what ties its buffer size to the
// system's sigset_t.
static_assert(sizeof(sigset_t) <= 128, "the mask InterruptsHeld keeps");

InterruptsHeld::InterruptsHeld() {
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGINT);
    pthread_sigmask(SIG_BLOCK, &block, reinterpret_cast<sigset_t *>(m_abSaved));
}

// Restores the saved mask instead of unblocking SIGINT, so an inner object leaves it blocked for
// an outer one. It must run on the thread that made the object; a Ctrl-C held back meanwhile can
// arrive here.
InterruptsHeld::~InterruptsHeld() { pthread_sigmask(SIG_SETMASK, reinterpret_cast<sigset_t *>(m_abSaved), nullptr); }

void SetWindowCallback(QMX560_WINDOW_CALLBACK lpfnCallback, void *lpContext) {
    QMX560_SetWindowCallback(lpfnCallback, lpContext);
}

std::vector<ProcessHolding> ProcessesHolding(const std::string &strPath) {
    std::vector<ProcessHolding> found;
#if defined(__linux__)
    std::string strReal;
    // The links under /proc show resolved absolute paths and are compared as text, so strPath has
    // to take the same form first.
    if (!RealPath(strPath, &strReal)) return found;
    DIR *lpProc = opendir("/proc");
    if (lpProc == nullptr) return found;
    const unsigned long nSelf = static_cast<unsigned long>(getpid());
    while (dirent *lpEntry = readdir(lpProc)) {
        char *lpEnd = nullptr;
        unsigned long nPid = std::strtoul(lpEntry->d_name, &lpEnd, 10);
        // Accepts only names that are numbers throughout, which passes over entries such as
        // "self", and only ids that fit dwProcessId.
        if (lpEnd == lpEntry->d_name || *lpEnd != '\0' || nPid == 0 || nPid == nSelf || nPid > 0xFFFFFFFFul) continue;
        std::string strProcess = std::string("/proc/") + lpEntry->d_name;
        DIR *lpFds = opendir((strProcess + "/fd").c_str());
        // The process may have ended since readdir, or belong to another user; either way it is
        // left out.
        if (lpFds == nullptr) continue;
        bool bHolds = false;
        while (dirent *lpFd = readdir(lpFds)) {
            std::string strTarget;
            if (lpFd->d_name[0] != '.' && ReadLink(strProcess + "/fd/" + lpFd->d_name, &strTarget) &&
                strTarget == strReal) {
                bHolds = true;
                break;
            }
        }
        closedir(lpFds);
        if (!bHolds) continue;
        ProcessHolding process;
        process.dwProcessId = static_cast<unsigned int>(nPid);
        if (std::FILE *lpFile = std::fopen((strProcess + "/cmdline").c_str(), "rb")) {
            std::string strWord;
            for (int c; (c = std::fgetc(lpFile)) != EOF;) {
                // Each argument in cmdline ends with a zero byte, so spaces inside one survive and
                // empty arguments are kept. A last word without that byte is added after the loop.
                if (c != '\0') {
                    strWord += static_cast<char>(c);
                    continue;
                }
                process.args.push_back(strWord);
                strWord.clear();
            }
            if (!strWord.empty()) process.args.push_back(strWord);
            std::fclose(lpFile);
        }
        // The result is ignored on purpose: on failure workingFolder stays empty and the process
        // is still listed.
        ReadLink(strProcess + "/cwd", &process.workingFolder);
        found.push_back(process);
    }
    closedir(lpProc);
    std::sort(found.begin(), found.end(),
              [](const ProcessHolding &a, const ProcessHolding &b) { return a.dwProcessId < b.dwProcessId; });
#else
    (void)strPath;
#endif
    return found;
}

}  // namespace qmx560::host
