// fuse_ops.h - the FUSE 3 operations of `qmx560 mount`: each a thin call of the
// file system (MountFs) it serves, which they reach through the FUSE context's
// private data (the ServedFs given to fuse_new), never through a global.
#pragma once

#define FUSE_USE_VERSION 31
#include <fuse.h>

#include "mount_fs.h"

namespace qmx560::cli {

// The file system the operations serve: given to fuse_new as its user data, and
// served once it is made (its library thread is made in the serving process).
class ServedFs {
public:
    void Serve(MountFs *lpFs) { m_lpFs = lpFs; }
    MountFs &Fs() const { return *m_lpFs; }

private:
    MountFs *m_lpFs = nullptr;
};

const struct fuse_operations &MountOperations();

}  // namespace qmx560::cli
