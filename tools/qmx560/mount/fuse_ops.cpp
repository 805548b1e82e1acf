// fuse_ops.cpp - the FUSE 3 operations of `qmx560 mount`, each handing its call to
// the file system the context's private data holds (see fuse_ops.h).
#include "fuse_ops.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "fuse_loader.h"

namespace qmx560::cli {

namespace {

MountFs &Fs() { return static_cast<ServedFs *>(Fuse().GetContext()->private_data)->Fs(); }

FileId IdOf(const struct fuse_file_info *fi) { return fi != nullptr ? fi->fh : 0; }

int OpGetattr(const char *lpszPath, struct stat *st, struct fuse_file_info *fi) {
    return Fs().Getattr(lpszPath, IdOf(fi), st);
}

int OpReaddir(const char *lpszPath, void *lpBuffer, fuse_fill_dir_t fill, off_t nOffset, struct fuse_file_info *,
              enum fuse_readdir_flags) {
    return Fs().Readdir(lpszPath, nOffset, [&](const char *lpszName, const struct stat *lpStat, off_t nNext) {
        return fill(lpBuffer, lpszName, lpStat, nNext,
                    lpStat != nullptr ? FUSE_FILL_DIR_PLUS : static_cast<fuse_fill_dir_flags>(0)) == 0;
    });
}

int OpOpen(const char *lpszPath, struct fuse_file_info *fi) {
    FileId id = 0;
    bool bDirect = false;
    int nResult = Fs().Open(lpszPath, fi->flags, &id, &bDirect);
    if (nResult != 0) return nResult;
    fi->fh = id;
    if (bDirect) fi->direct_io = 1;
    return 0;
}

int OpCreate(const char *lpszPath, mode_t, struct fuse_file_info *fi) {
    FileId id = 0;
    int nResult = Fs().Create(lpszPath, fi->flags, &id);
    if (nResult != 0) return nResult;
    fi->fh = id;
    fi->direct_io = 1;
    return 0;
}

int OpRead(const char *, char *lpBuffer, size_t nSize, off_t nOffset, struct fuse_file_info *fi) {
    return Fs().Read(fi->fh, lpBuffer, nSize, nOffset);
}

int OpWrite(const char *, const char *lpBuffer, size_t nSize, off_t nOffset, struct fuse_file_info *fi) {
    return Fs().Write(fi->fh, lpBuffer, nSize, nOffset);
}

// Reads and writes hand the kernel the host file itself, so the data is spliced
// between it and the FUSE device without a copy through this program.
int OpReadBuf(const char *, struct fuse_bufvec **lplpBuffer, size_t nSize, off_t nOffset, struct fuse_file_info *fi) {
    // The status file is text in memory: handed over as such (fuse frees both).
    if (MountStatus::IsHandle(fi->fh)) {
        auto *lpVec = static_cast<struct fuse_bufvec *>(std::malloc(sizeof(struct fuse_bufvec)));
        void *lpMem = std::malloc(nSize != 0 ? nSize : 1);
        int nRead = lpVec != nullptr && lpMem != nullptr ? Fs().Read(fi->fh, static_cast<char *>(lpMem), nSize, nOffset)
                                                         : -ENOMEM;
        if (nRead < 0) {
            std::free(lpVec);
            std::free(lpMem);
            return nRead;
        }
        *lpVec = FUSE_BUFVEC_INIT(static_cast<size_t>(nRead));
        lpVec->buf[0].mem = lpMem;
        *lplpBuffer = lpVec;
        return 0;
    }
    int fd = -1;
    if (int nErr = Fs().ReadFd(fi->fh, nSize, nOffset, &fd)) return nErr;
    auto *lpVec = static_cast<struct fuse_bufvec *>(std::malloc(sizeof(struct fuse_bufvec)));
    if (lpVec == nullptr) return -ENOMEM;
    *lpVec = FUSE_BUFVEC_INIT(nSize);
    lpVec->buf[0].flags = static_cast<enum fuse_buf_flags>(FUSE_BUF_IS_FD | FUSE_BUF_FD_SEEK);
    lpVec->buf[0].fd = fd;
    lpVec->buf[0].pos = nOffset;
    *lplpBuffer = lpVec;
    return 0;
}

int OpWriteBuf(const char *, struct fuse_bufvec *lpBuffer, off_t nOffset, struct fuse_file_info *fi) {
    size_t nSize = Fuse().BufSize(lpBuffer);
    int fd = -1;
    if (int nErr = Fs().WriteFd(fi->fh, nSize, nOffset, &fd)) return nErr;
    struct fuse_bufvec dest = FUSE_BUFVEC_INIT(nSize);
    dest.buf[0].flags = static_cast<enum fuse_buf_flags>(FUSE_BUF_IS_FD | FUSE_BUF_FD_SEEK);
    dest.buf[0].fd = fd;
    dest.buf[0].pos = nOffset;
    return Fs().Written(fi->fh, Fuse().BufCopy(&dest, lpBuffer, FUSE_BUF_SPLICE_NONBLOCK), nSize);
}

// The program that waits for a close (or an fsync) may be interrupted (Ctrl-C):
// the kernel tells the request, and the send it waits for stops. (A release has
// nobody waiting for it.)
bool RequestInterrupted() { return Fuse().Interrupted() != 0; }

int OpFlush(const char *, struct fuse_file_info *fi) { return Fs().Flush(fi->fh, RequestInterrupted); }

int OpFsync(const char *, int, struct fuse_file_info *fi) { return Fs().Flush(fi->fh, RequestInterrupted); }

int OpRelease(const char *, struct fuse_file_info *fi) { return Fs().Release(fi->fh); }

int OpTruncate(const char *lpszPath, off_t nSize, struct fuse_file_info *fi) {
    return Fs().Truncate(lpszPath, IdOf(fi), nSize);
}

int OpUnlink(const char *lpszPath) { return Fs().Unlink(lpszPath); }

int OpMkdir(const char *lpszPath, mode_t) { return Fs().Mkdir(lpszPath); }

int OpRmdir(const char *lpszPath) { return Fs().Rmdir(lpszPath); }

int OpRename(const char *lpszFrom, const char *lpszTo, unsigned int nFlags) {
    return Fs().Rename(lpszFrom, lpszTo, (nFlags & RENAME_NOREPLACE) != 0, (nFlags & RENAME_EXCHANGE) != 0);
}

int OpStatfs(const char *, struct statvfs *st) { return Fs().Statfs(st); }

int OpUtimens(const char *lpszPath, const struct timespec tv[2], struct fuse_file_info *fi) {
    return Fs().Utimens(lpszPath, IdOf(fi), tv);
}

// The player keeps no owners and no permissions: these are accepted and change nothing.
int OpChmod(const char *, mode_t, struct fuse_file_info *) { return 0; }
int OpChown(const char *, uid_t, gid_t, struct fuse_file_info *) { return 0; }

void *OpInit(struct fuse_conn_info *conn, struct fuse_config *cfg) {
    // Whole files move: the larger the pieces the kernel hands over, the fewer calls.
    conn->max_write = 1u << 20;
    conn->max_readahead = 1u << 20;
    conn->want |= conn->capable & (FUSE_CAP_SPLICE_READ | FUSE_CAP_SPLICE_WRITE | FUSE_CAP_SPLICE_MOVE);
    // Every listing hands the kernel each entry's attributes with its name, also
    // past the first part of a big directory: `ls -l` then asks nothing per entry.
    conn->want &= ~FUSE_CAP_READDIRPLUS_AUTO;
    // A read needs no fresh attributes first: every change comes through here, and
    // each open starts without the pages kept from before. (A look-up then would
    // wait for the library's thread, busy receiving the very file being read.)
    conn->want &= ~FUSE_CAP_AUTO_INVAL_DATA;
    // Every change goes through this mount, which tells the kernel of each: the
    // kernel may keep what it was told.
    cfg->entry_timeout = 5.0;
    cfg->attr_timeout = 5.0;
    cfg->negative_timeout = 0.0;
    // The inode numbers are the mount's: one per entry of the player, whatever the
    // spelling of its name (each spelling is a name of its own to the kernel).
    cfg->use_ino = 1;
    // A file removed while a program holds it open goes at once: its readers keep
    // their copy, and no hidden stand-in file is left on the player.
    cfg->hard_remove = 1;
    // The user data given to fuse_new stays the private data of every operation.
    return Fuse().GetContext()->private_data;
}

struct fuse_operations MakeOperations() {
    struct fuse_operations ops {};
    ops.getattr = OpGetattr;
    ops.readdir = OpReaddir;
    ops.open = OpOpen;
    ops.create = OpCreate;
    ops.read = OpRead;
    ops.write = OpWrite;
    ops.read_buf = OpReadBuf;
    ops.write_buf = OpWriteBuf;
    ops.flush = OpFlush;
    ops.fsync = OpFsync;
    ops.release = OpRelease;
    ops.truncate = OpTruncate;
    ops.unlink = OpUnlink;
    ops.mkdir = OpMkdir;
    ops.rmdir = OpRmdir;
    ops.rename = OpRename;
    ops.statfs = OpStatfs;
    ops.utimens = OpUtimens;
    ops.chmod = OpChmod;
    ops.chown = OpChown;
    ops.init = OpInit;
    return ops;
}

}  // namespace

const struct fuse_operations &MountOperations() {
    static const struct fuse_operations s_ops = MakeOperations();
    return s_ops;
}

}  // namespace qmx560::cli
