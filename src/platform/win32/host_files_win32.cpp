// host_files_win32.cpp - host files on Windows: CreateFileA, ReadFile, WriteFile,
// GetFileSize, temporary files from GetTempPathA and GetTempFileNameA, DeleteFileA;
// GetLastError as the platform code and FormatMessageA for the system's text.
#include <cstring>

#include "platform/host_files.h"
#include "platform/seam.h"
#include "platform/win32/win32_api.h"

namespace qmx560::platform {
namespace {

// Carries host file operations to Win32 calls. A failed file operation returns false or the
// invalid handle and leaves its reason in the thread's last error, where LastError picks it up.
// Null paths are refused before the system is asked, with the last error set by hand so that both
// kinds of failure look alike. Handles travel as integers of the seam's type and are cast back for
// each call.
HANDLE ToHandle(FileHandle hFile) { return reinterpret_cast<HANDLE>(hFile); }

FileHandle FromHandle(HANDLE hFile) {
    return hFile == INVALID_HANDLE_VALUE ? kInvalidFile : reinterpret_cast<FileHandle>(hFile);
}

// The system's own messages, in the user's default language.
constexpr DWORD kDefaultLanguage = 0x400;

class Win32Files final : public HostFiles {
public:
    FileHandle OpenRead(const char *lpszPath) override {
        if (lpszPath == nullptr) return Invalid(ERROR_INVALID_PARAMETER);
        // The file must exist. While it is open others may read it, but an open for writing fails.
        return FromHandle(::CreateFileA(lpszPath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
    }

    FileHandle Create(const char *lpszPath) override {
        if (lpszPath == nullptr) return Invalid(ERROR_INVALID_PARAMETER);
        // An existing file is emptied. Share mode 0 keeps every other open out until this handle
        // is closed.
        return FromHandle(
            ::CreateFileA(lpszPath, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    }

    // A size whose low half is all ones is told from a failure by the last error;
    // the thread's last error is left as it was when the call succeeds.
    bool Size(FileHandle hFile, uint64_t *lpqwSize) override {
        DWORD dwBefore = ::GetLastError();
        DWORD dwHigh = 0;
        ::SetLastError(NO_ERROR);
        // A file of 0x1FFFFFFFF bytes gives a low half of 0xFFFFFFFF and a high half of 1. The
        // last error, cleared just before, still reads NO_ERROR then, so the size is accepted.
        DWORD dwLow = ::GetFileSize(ToHandle(hFile), &dwHigh);
        if (dwLow == INVALID_FILE_SIZE && ::GetLastError() != NO_ERROR) return false;
        ::SetLastError(dwBefore);
        *lpqwSize = (static_cast<uint64_t>(dwHigh) << 32) | dwLow;
        return true;
    }

    // Reads until dwLength bytes have come or the file ends.
    bool Read(FileHandle hFile, void *lpBuffer, uint32_t dwLength, uint32_t *lpdwDone) override {
        uint32_t dwDone = 0;
        while (dwDone < dwLength) {
            DWORD dwRead = 0;
            if (!::ReadFile(ToHandle(hFile), static_cast<char *>(lpBuffer) + dwDone, dwLength - dwDone, &dwRead,
                            nullptr)) {
                *lpdwDone = dwDone;
                return false;
            }
            // The end of the file counts as success with a short count: asking for 100 bytes of a
            // 60-byte file returns true with 60. Callers must compare the count to notice it.
            if (dwRead == 0) break;
            dwDone += dwRead;
        }
        *lpdwDone = dwDone;
        return true;
    }

    // Succeeds only when all dwLength bytes are written; on failure the count tells how many went
    // out before it.
    bool Write(FileHandle hFile, const void *lpBuffer, uint32_t dwLength, uint32_t *lpdwDone) override {
        uint32_t dwDone = 0;
        while (dwDone < dwLength) {
            DWORD dwWritten = 0;
            if (!::WriteFile(ToHandle(hFile), static_cast<const char *>(lpBuffer) + dwDone, dwLength - dwDone,
                             &dwWritten, nullptr)) {
                *lpdwDone = dwDone;
                return false;
            }
            // A write that succeeds with 0 bytes would repeat forever. WriteFile reported no
            // error, so a code is set here for LastError.
            if (dwWritten == 0) {
                *lpdwDone = dwDone;
                ::SetLastError(ERROR_WRITE_FAULT);
                return false;
            }
            dwDone += dwWritten;
        }
        *lpdwDone = dwDone;
        return true;
    }

    void Close(FileHandle hFile) override {
        if (hFile != kInvalidFile) ::CloseHandle(ToHandle(hFile));
    }

    bool Delete(const char *lpszPath) override {
        if (lpszPath == nullptr) return Failed(ERROR_INVALID_PARAMETER);
        return ::DeleteFileA(lpszPath) != FALSE;
    }

    bool Move(const char *lpszFrom, const char *lpszTo) override {
        if (lpszFrom == nullptr || lpszTo == nullptr) return Failed(ERROR_INVALID_PARAMETER);
        // Replaces an existing target. Across volumes the move becomes a copy followed by a
        // delete, so it is not a single step there.
        return ::MoveFileExA(lpszFrom, lpszTo, MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED) != FALSE;
    }

    // On success an empty file already exists under the returned path, and deleting it is up to
    // the caller. dwSize counts the terminator.
    bool CreateTempFile(const char *lpszPrefix, char *lpszPath, size_t dwSize) override {
        char szDirectory[MAX_PATH + 1];
        DWORD dwLength = ::GetTempPathA(sizeof szDirectory, szDirectory);
        if (dwLength == 0) return false;
        // GetTempPathA does not fail on a short buffer but returns the size it needs, so the
        // length has to be checked too.
        if (dwLength >= sizeof szDirectory) return Failed(ERROR_BUFFER_OVERFLOW);
        char szPath[MAX_PATH];
        // With 0 as the unique number the system picks an unused name and creates the file.
        if (::GetTempFileNameA(szDirectory, lpszPrefix, 0, szPath) == 0) return false;
        size_t nLength = std::strlen(szPath);
        // The file exists by now and the caller will not learn its name, so it is deleted here.
        // The error is set afterwards because DeleteFileA may change it.
        if (lpszPath == nullptr || nLength + 1 > dwSize) {
            ::DeleteFileA(szPath);
            return Failed(ERROR_BUFFER_OVERFLOW);
        }
        std::memcpy(lpszPath, szPath, nLength + 1);
        return true;
    }

    // The calling thread's last error as the system holds it now.
    uint32_t LastError() override { return static_cast<uint32_t>(::GetLastError()); }

    bool ErrorText(uint32_t dwCode, char *lpszText, size_t dwSize) override {
        if (lpszText == nullptr || dwSize == 0) return false;
        char *lpszSystem = nullptr;
        // With ALLOCATE_BUFFER the system stores a pointer to its own buffer through this
        // argument, hence the cast; LocalFree must release it. IGNORE_INSERTS leaves marks such as
        // %1 as they are, since no arguments are passed.
        DWORD dwLength = ::FormatMessageA(
            FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
            dwCode, kDefaultLanguage, reinterpret_cast<char *>(&lpszSystem), 0, nullptr);
        if (dwLength == 0 || lpszSystem == nullptr) {
            if (lpszSystem != nullptr) ::LocalFree(lpszSystem);
            return false;
        }
        size_t nCopy = std::strlen(lpszSystem);
        if (nCopy > dwSize - 1) nCopy = dwSize - 1;
        std::memcpy(lpszText, lpszSystem, nCopy);
        lpszText[nCopy] = '\0';
        ::LocalFree(lpszSystem);
        return true;
    }

private:
    static FileHandle Invalid(DWORD dwError) {
        ::SetLastError(dwError);
        return kInvalidFile;
    }
    static bool Failed(DWORD dwError) {
        ::SetLastError(dwError);
        return false;
    }
};

Win32Files g_win32Files;
Seam<HostFiles> g_files(g_win32Files);

}  // namespace

HostFiles &Files() { return g_files.Current(); }
HostFiles *ReplaceFiles(HostFiles *lpFiles) { return g_files.Replace(lpFiles); }

}  // namespace qmx560::platform
