// posix_shim.h - the POSIX calls the qmx560 client uses that mingw-w64 lacks, in
// their Windows forms; included first into every source of the client's Windows
// build (qmx560.exe on QMX560USB.dll). Ctrl-C comes through the console control
// handler, the terminal width from the console, links are copies, FIFOs do not
// exist. The DLL has no window callback: the client's window events come from the
// DLL's own windows (platform_win32.cpp).
#pragma once

#include <direct.h>
#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>
#include <pthread.h>

#define QMX560USB_WINDOW_EVENTS 1  // the event records, for the adapter of the DLL's windows

#ifdef __cplusplus
extern "C" {
#endif

typedef unsigned int uid_t;
typedef unsigned int gid_t;
#ifndef _POSIX
typedef _sigset_t sigset_t;
#endif

#ifndef O_CLOEXEC
#define O_CLOEXEC _O_NOINHERIT
#endif
#ifndef O_NOCTTY
#define O_NOCTTY 0
#endif
#ifndef O_NONBLOCK
#define O_NONBLOCK 0
#endif
#define F_GETFL 3
#define F_SETFL 4
#define F_DUPFD_CLOEXEC 1030
#define S_ISLNK(m) 0

// Ctrl-C: the handler runs on the console's control thread.
struct sigaction {
    void (*sa_handler)(int);
    sigset_t sa_mask;
    int sa_flags;
};
int sigaction(int nSignal, const struct sigaction *lpAction, struct sigaction *lpOld);
static inline int sigemptyset(sigset_t *lpSet) { *lpSet = 0; return 0; }
static inline int sigaddset(sigset_t *lpSet, int) { *lpSet = 1; return 0; }
#define SIG_BLOCK 0
#define SIG_SETMASK 2
static inline int sigprocmask(int, const sigset_t *, sigset_t *) { return 0; }
#undef pthread_sigmask
#define pthread_sigmask(how, set, old) sigprocmask(how, set, old)

static inline uid_t geteuid(void) { return 0; }
static inline gid_t getegid(void) { return 0; }
static inline int chown(const char *, uid_t, gid_t) { return 0; }
static inline int lstat(const char *lpszPath, struct stat *lpStat) { return stat(lpszPath, lpStat); }
static inline int readlink(const char *, char *, size_t) { errno = EINVAL; return -1; }
static inline int mkfifo(const char *, int) { errno = ENOSYS; return -1; }
int fcntl(int fd, int nCommand, ...);
static inline int qmx560_mkdir(const char *lpszPath, int) { return _mkdir(lpszPath); }
#define mkdir(path, mode) qmx560_mkdir(path, mode)
static inline int setenv(const char *lpszName, const char *lpszValue, int) { return _putenv_s(lpszName, lpszValue); }
static inline char *realpath(const char *lpszPath, char *lpszResolved) { return _fullpath(lpszResolved, lpszPath, 4096); }
char *mkdtemp(char *lpszTemplate);
#ifndef localtime_r
static inline struct tm *localtime_r(const time_t *lpTime, struct tm *lpResult) {
    return localtime_s(lpResult, lpTime) == 0 ? lpResult : NULL;
}
#endif
// A link is a copy of the file under the new name.
int symlink(const char *lpszTarget, const char *lpszPath);
// A rename replaces an existing file, as on POSIX (see win32/cstdio).
int qmx560_rename(const char *lpszFrom, const char *lpszTo);
#define rename qmx560_rename

#ifdef __cplusplus
}
#endif

#include "win32/qmx560_window_events.h"
