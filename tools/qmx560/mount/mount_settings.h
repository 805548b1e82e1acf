// mount_settings.h - what the mount's file system is given to work with: its
// settings, the kernel's side of the mount (the FUSE side, or a test's), and how
// a listing hands its entries over.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <string>

namespace qmx560::cli {

struct MountSettings {
    std::string strMountPoint;
    bool bForeground = false;
    unsigned long long qwCacheLimit = 512ull << 20;  // bytes of received files kept for reading
};

// The kernel's side of the mount, as the file system needs it.
class KernelSide {
public:
    virtual ~KernelSide() = default;
    // What the kernel keeps of strPath, a spelling it was shown, is out of date (the
    // entry went, changed or moved).
    virtual void Invalidate(const std::string &strPath) = 0;
    // Waits (at most a moment) until the kernel has taken what it was told.
    virtual void Drain() = 0;
    // The mount's end (an unmount, Ctrl-C) has come: a receive in progress stops.
    virtual bool Ended() const = 0;
};

// Whether the request being served was interrupted (the program waiting for it
// got a signal); asked on the thread serving the request.
using InterruptProbe = std::function<bool()>;

// One entry of a directory listing for Readdir: its name, its attributes (null:
// none) and the position after it; false when the caller's buffer is full.
using DirFiller = std::function<bool(const char *lpszName, const struct stat *lpStat, off_t nNext)>;

}  // namespace qmx560::cli
