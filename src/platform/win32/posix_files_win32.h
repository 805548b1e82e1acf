// posix_files_win32.h - the few POSIX file calls that the simulated player's
// volume images are kept with (pread, pwrite, fsync, localtime_r, O_CLOEXEC), on
// the Windows C runtime, so that the simulated player builds into the Windows DLL
// from the same sources. The Windows build includes it ahead of the sim/ sources
// only. Image files are binary: the flag every image open carries (O_CLOEXEC,
// which has no meaning here) asks for binary mode instead.
#pragma once

#if defined(_WIN32)
#ifndef _POSIX_THREAD_SAFE_FUNCTIONS
#define _POSIX_THREAD_SAFE_FUNCTIONS 200112L  // localtime_r from <time.h>
#endif
#include <fcntl.h>
#include <io.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>

#ifndef O_CLOEXEC
#define O_CLOEXEC _O_BINARY
#endif

inline ssize_t pread(int nFd, void *lpBuffer, size_t nLength, off_t qwOffset) {
    if (_lseeki64(nFd, static_cast<long long>(qwOffset), SEEK_SET) < 0) return -1;
    return _read(nFd, lpBuffer, static_cast<unsigned int>(nLength));
}

inline ssize_t pwrite(int nFd, const void *lpBuffer, size_t nLength, off_t qwOffset) {
    if (_lseeki64(nFd, static_cast<long long>(qwOffset), SEEK_SET) < 0) return -1;
    return _write(nFd, lpBuffer, static_cast<unsigned int>(nLength));
}

inline int fsync(int nFd) { return _commit(nFd); }
#endif
