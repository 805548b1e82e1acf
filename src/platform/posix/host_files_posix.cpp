// host_files_posix.cpp - host files on POSIX: open/read/write/mkstemp/unlink, with
// errno as the platform error code and strerror as the system's text.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/host_files.h"
#include "platform/seam.h"

namespace qmx560::platform {
namespace {

// Does file work on raw descriptors and reports failure through return values, with the reason
// kept apart in a per-thread code. Fail takes that reason from errno, Invalid from its argument;
// LastError reads it and ErrorText turns such a code into text. Success does not reset the code,
// so it has meaning only right after a failure. Read and Write loop over partial transfers, and
// Move uses Write for its copy when a rename cannot cross file systems.
thread_local uint32_t t_dwLastError = 0;

// Must run before any further system call, which could overwrite errno.
uint32_t Fail() {
    t_dwLastError = static_cast<uint32_t>(errno);
    return t_dwLastError;
}

class PosixFiles final : public HostFiles {
public:
    FileHandle OpenRead(const char *lpszPath) override {
        if (lpszPath == nullptr) return Invalid(EINVAL);
        int fd = ::open(lpszPath, O_RDONLY | O_CLOEXEC);
        if (fd < 0) return (Fail(), kInvalidFile);
        struct stat st {};
        // Opening a directory read-only succeeds on POSIX, and the error would otherwise surface
        // only at the first read.
        if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
            ::close(fd);
            return Invalid(EISDIR);
        }
        return fd;
    }
    FileHandle Create(const char *lpszPath) override {
        if (lpszPath == nullptr) return Invalid(EINVAL);
        // An existing file is emptied; the mode of a new one is 0666 less the process's umask.
        int fd = ::open(lpszPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0) return (Fail(), kInvalidFile);
        return fd;
    }
    bool Size(FileHandle hFile, uint64_t *lpqwSize) override {
        struct stat st {};
        if (::fstat(static_cast<int>(hFile), &st) != 0) return (Fail(), false);
        *lpqwSize = static_cast<uint64_t>(st.st_size);
        return true;
    }
    bool Read(FileHandle hFile, void *lpBuffer, uint32_t dwLength, uint32_t *lpdwDone) override {
        uint32_t dwDone = 0;
        // One read may deliver less than asked: for 100 bytes, 60 may come first and then 40. End
        // of file stops the loop and still returns true, so the caller must compare *lpdwDone with
        // the length.
        while (dwDone < dwLength) {
            ssize_t n = ::read(static_cast<int>(hFile), static_cast<char *>(lpBuffer) + dwDone, dwLength - dwDone);
            if (n < 0) {
                if (errno == EINTR) continue;
                *lpdwDone = dwDone;
                return (Fail(), false);
            }
            if (n == 0) break;
            dwDone += static_cast<uint32_t>(n);
        }
        *lpdwDone = dwDone;
        return true;
    }
    bool Write(FileHandle hFile, const void *lpBuffer, uint32_t dwLength, uint32_t *lpdwDone) override {
        uint32_t dwDone = 0;
        while (dwDone < dwLength) {
            ssize_t n = ::write(static_cast<int>(hFile), static_cast<const char *>(lpBuffer) + dwDone,
                                dwLength - dwDone);
            if (n < 0) {
                // Interrupted before anything was written, so the same stretch is tried again.
                if (errno == EINTR) continue;
                *lpdwDone = dwDone;
                return (Fail(), false);
            }
            dwDone += static_cast<uint32_t>(n);
        }
        *lpdwDone = dwDone;
        return true;
    }
    void Close(FileHandle hFile) override {
        if (hFile != kInvalidFile) ::close(static_cast<int>(hFile));
    }
    bool Delete(const char *lpszPath) override {
        if (lpszPath == nullptr || ::unlink(lpszPath) != 0) return (Fail(), false);
        return true;
    }
    bool Move(const char *lpszFrom, const char *lpszTo) override {
        if (::rename(lpszFrom, lpszTo) == 0) return true;
        // Only EXDEV leads to the copy; other rename errors are final.
        if (errno != EXDEV) return (Fail(), false);
        // Another file system: copy, then remove the original.
        int nIn = ::open(lpszFrom, O_RDONLY | O_CLOEXEC);
        if (nIn < 0) return (Fail(), false);
        int nOut = ::open(lpszTo, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (nOut < 0) {
            // Recorded before the close below, which could change errno.
            Fail();
            ::close(nIn);
            return false;
        }
        char abBuffer[65536];
        bool bOk = true;
        for (;;) {
            ssize_t n = ::read(nIn, abBuffer, sizeof abBuffer);
            if (n == 0) break;
            if (n < 0 && errno == EINTR) continue;
            uint32_t dwDone = 0;
            if (n < 0 || !Write(nOut, abBuffer, static_cast<uint32_t>(n), &dwDone)) {
                // A failed Write has already recorded its own error.
                if (n < 0) Fail();
                bOk = false;
                break;
            }
        }
        ::close(nIn);
        // Some file systems report a failed write only at close, so this is checked before the
        // original is removed. An earlier error is kept.
        if (::close(nOut) != 0 && bOk) bOk = (Fail(), false);
        // The partial copy goes and the original stays.
        if (!bOk) {
            ::unlink(lpszTo);
            return false;
        }
        ::unlink(lpszFrom);
        return true;
    }
    bool CreateTempFile(const char *lpszPrefix, char *lpszPath, size_t dwSize) override {
        const char *lpszDir = std::getenv("TMPDIR");
        if (lpszDir == nullptr || *lpszDir == '\0') lpszDir = "/tmp";
        std::string path = std::string(lpszDir) + "/" + lpszPrefix + "XXXXXX";
        // The terminating null counts too: "/tmp", a slash, a three-letter prefix and six X's are
        // 14 characters and need 15 bytes.
        if (path.size() + 1 > dwSize) return (t_dwLastError = ENAMETOOLONG, false);
        std::memcpy(lpszPath, path.c_str(), path.size() + 1);
        // mkstemp fills in the X's in place and creates the file, which stays behind empty to hold
        // the name; removing it is up to the caller.
        int fd = ::mkstemp(lpszPath);
        if (fd < 0) return (Fail(), false);
        ::close(fd);
        return true;
    }
    uint32_t LastError() override { return t_dwLastError; }
    bool ErrorText(uint32_t dwCode, char *lpszText, size_t dwSize) override {
        if (dwSize == 0) return false;
        char szBuffer[256];
        // This form of strerror_r returns the text, which need not lie in szBuffer, so only the
        // returned pointer is used.
        const char *lpszMessage = ::strerror_r(static_cast<int>(dwCode), szBuffer, sizeof szBuffer);
        if (lpszMessage == nullptr || std::strncmp(lpszMessage, "Unknown error", 13) == 0) return false;
        std::snprintf(lpszText, dwSize, "%s\n", lpszMessage);
        return true;
    }

private:
    static FileHandle Invalid(int nError) {
        t_dwLastError = static_cast<uint32_t>(nError);
        return kInvalidFile;
    }
};

PosixFiles g_posixFiles;
Seam<HostFiles> g_files(g_posixFiles);

}  // namespace

HostFiles &Files() { return g_files.Current(); }
HostFiles *ReplaceFiles(HostFiles *lpFiles) { return g_files.Replace(lpFiles); }

}  // namespace qmx560::platform
