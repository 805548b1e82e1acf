// serve.h - `qmx560 mount`'s serving loop: the opened player mounted at a folder
// and served there until it is unmounted.
#pragma once

#include "mount_fs.h"
#include "session.h"

namespace qmx560::cli {

// Loads libfuse (fuse_loader.h), before the player is opened: throws Failure
// (exit code 1) where it cannot be loaded.
void PrepareMount();

// Mounts the opened player at settings.strMountPoint and serves it until it is
// unmounted (fusermount3 -u) or, in the foreground, Ctrl-C. Without bForeground
// the program goes to the background once the mount is in place. Calls reach the
// library from one thread only. Returns the exit code; throws Failure when the
// mount could not be made.
int ServeMount(Session &session, const MountSettings &settings);

}  // namespace qmx560::cli
