// host_files.h - the host files seam: the host's files as the transfers and the
// firmware upgrade use them, with the platform's error code of the last failed
// call (errno on POSIX, GetLastError on Windows) and the system's text for a code.
#pragma once

#include <cstddef>
#include <cstdint>

#if !defined(_WIN32)
#include <cerrno>
#endif

namespace qmx560::platform {

// Platform codes for a host file that ended early and for a full disk.
#if defined(_WIN32)
inline constexpr uint32_t kErrorEndOfFile = 38;   // ERROR_HANDLE_EOF
inline constexpr uint32_t kErrorDiskFull = 112;   // ERROR_DISK_FULL
#else
inline constexpr uint32_t kErrorEndOfFile = ENODATA;
inline constexpr uint32_t kErrorDiskFull = ENOSPC;
#endif

using FileHandle = intptr_t;
inline constexpr FileHandle kInvalidFile = -1;

class HostFiles {
public:
    virtual ~HostFiles() = default;
    // Existing file, for reading, shared for reading.
    virtual FileHandle OpenRead(const char *lpszPath) = 0;
    // For writing, not shared, always created anew (an existing file is truncated).
    virtual FileHandle Create(const char *lpszPath) = 0;
    virtual bool Size(FileHandle hFile, uint64_t *lpqwSize) = 0;
    // Read and Write move up to dwLength bytes and report the count in *lpdwDone.
    virtual bool Read(FileHandle hFile, void *lpBuffer, uint32_t dwLength, uint32_t *lpdwDone) = 0;
    virtual bool Write(FileHandle hFile, const void *lpBuffer, uint32_t dwLength, uint32_t *lpdwDone) = 0;
    virtual void Close(FileHandle hFile) = 0;
    virtual bool Delete(const char *lpszPath) = 0;
    // Replaces lpszTo with lpszFrom.
    virtual bool Move(const char *lpszFrom, const char *lpszTo) = 0;
    // Creates a new empty file with a unique name (prefix lpszPrefix) in the system's
    // temporary directory and writes its path into lpszPath (dwSize bytes).
    virtual bool CreateTempFile(const char *lpszPrefix, char *lpszPath, size_t dwSize) = 0;
    // The platform's code of the calling thread's last failed call.
    virtual uint32_t LastError() = 0;
    // The system's message for a code, NUL-terminated and cut to dwSize bytes;
    // false when the system has no text for it.
    virtual bool ErrorText(uint32_t dwCode, char *lpszText, size_t dwSize) = 0;
};

HostFiles &Files();
HostFiles *ReplaceFiles(HostFiles *lpFiles);

}  // namespace qmx560::platform
