// mount_fs.h - the player as a FUSE 3 file system for `qmx560 mount`: paths walked
// through the client's Session (whose listing cache answers every look-up of a
// directory once listed), files received whole into a read cache when opened, and
// written files staged on this computer and sent whole when closed, the send's
// failure returned to the program that closes them.
#pragma once

#include <string>

#include "session.h"

namespace qmx560::cli {

struct MountSettings {
    std::string strMountPoint;
    bool bForeground = false;
    unsigned long long qwCacheLimit = 512ull << 20;  // bytes of received files kept for reading
};

// Mounts the opened player at settings.strMountPoint and serves it until it is
// unmounted (fusermount3 -u) or, in the foreground, Ctrl-C. Without bForeground
// the program goes to the background once the mount is in place. Calls reach the
// library from this one thread only. Returns the exit code; throws Failure when
// the mount could not be made.
int ServeMount(Session &session, const MountSettings &settings);

}  // namespace qmx560::cli
