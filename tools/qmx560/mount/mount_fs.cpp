// mount_fs.cpp - the file system of `qmx560 mount` as its callers see it (see
// mount_fs.h): every operation that reaches the player or the tables runs on the
// library thread; reads and writes of open files, and fstat of a file open for
// reading, are served on the caller's thread from the open-file table.
#include "mount_fs.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "library_thread.h"
#include "mount_library.h"

namespace qmx560::cli {

namespace {

// The player holds files below 4 GiB.
bool PastFileLimit(off_t nOffset, size_t nSize) { return static_cast<unsigned long long>(nOffset) + nSize >= (1ull << 32); }

// Looks for the interrupt of the request a close's send runs for, and once seen
// sets *lpCancel: the send stops at its next step. Called on the request's thread
// while it waits, and by the send as it goes (on another thread the probe finds
// no request: false).
std::function<void()> Watch(const InterruptProbe &interrupted, std::atomic<bool> *lpCancel) {
    if (!interrupted) return nullptr;
    return [&interrupted, lpCancel] {
        if (!*lpCancel && interrupted()) *lpCancel = true;
    };
}

}  // namespace

MountFs::MountFs(Session &session, const MountSettings &settings, KernelSide &kernel, const std::string &strTempDir)
    : m_kernel(kernel),
      m_status(settings.strMountPoint, strTempDir),
      m_library(std::make_unique<LibraryThread<MountLibrary>>(session, settings, kernel, m_open, m_shown, m_status,
                                                              m_bStopping, m_bAway, strTempDir)) {}

MountFs::~MountFs() = default;

std::string MountFs::PathOf(const char *lpszPath, FileId id) const {
    if (lpszPath != nullptr) return lpszPath;
    std::shared_ptr<OpenFile> file = m_open.Find(id);
    return file ? file->Path() : std::string();
}

int MountFs::Getattr(const char *lpszPath, FileId id, struct stat *st) {
    if (int nFile = MountStatus::FileOf(lpszPath)) {
        m_status.Stat(nFile, st);
        return 0;
    }
    if (lpszPath == nullptr && MountStatus::IsHandle(id)) {
        m_status.Stat(1, st);
        return 0;
    }
    std::string strPath = PathOf(lpszPath, id);
    // fstat of a file open for reading: its copy knows, also while the library's
    // thread is busy receiving it.
    std::shared_ptr<OpenFile> file = id != 0 ? m_open.Find(id) : nullptr;
    if (file && file->Reading()) {
        CopyStat(strPath, *file->Reading(), st);
        return 0;
    }
    // What the library thread last answered, unless it is a file open for writing
    // (its stage knows) or one whose name went.
    if (lpszPath != nullptr && (!file || file->Writing() == nullptr)) {
        if (m_shown.Find(strPath, st)) return 0;
        if (m_shown.Absent(strPath)) return -ENOENT;
    }
    return m_library->Call([&](MountLibrary &library) { return library.Getattr(strPath, id, st); });
}

int MountFs::Readdir(const std::string &strPath, off_t nOffset, const DirFiller &fill) {
    if (m_shown.Fill(strPath, nOffset, fill)) {
        // Its subdirectories may be listed next.
        if (nOffset == 0)
            m_library->PostIdle([strPath](MountLibrary &library) { library.ListAheadUnder(strPath); });
        return 0;
    }
    return m_library->Call([&](MountLibrary &library) { return library.Readdir(strPath, nOffset, fill); });
}

int MountFs::Open(const std::string &strPath, int nFlags, FileId *lpId, bool *lpbDirect) {
    *lpbDirect = false;
    if (int nFile = MountStatus::FileOf(strPath.c_str())) {
        if ((nFlags & O_ACCMODE) != O_RDONLY || (nFlags & O_TRUNC) != 0) return -EACCES;
        *lpId = m_status.Open(nFile);
        *lpbDirect = true;  // it reads as it is now, whatever size it showed before
        return 0;
    }
    return m_library->Call([&](MountLibrary &library) { return library.Open(strPath, nFlags, lpId, lpbDirect); });
}

int MountFs::Create(const std::string &strPath, int nFlags, FileId *lpId) {
    if (MountStatus::FileOf(strPath.c_str())) return -EACCES;
    return m_library->Call([&](MountLibrary &library) { return library.Create(strPath, nFlags, lpId); });
}

int MountFs::ReadFd(FileId id, size_t nSize, off_t nOffset, int *lpFd) {
    std::shared_ptr<OpenFile> file = m_open.Find(id);
    if (!file) return -EBADF;
    // The part a read asks for, once it has arrived.
    if (file->Reading() != nullptr)
        if (int nErr = file->Reading()->WaitFor(static_cast<unsigned long long>(nOffset) + nSize)) return -nErr;
    *lpFd = file->Fd();
    return 0;
}

int MountFs::Read(FileId id, char *lpBuffer, size_t nSize, off_t nOffset) {
    if (MountStatus::IsHandle(id)) return m_status.Read(id, lpBuffer, nSize, nOffset);
    int fd = -1;
    if (int nErr = ReadFd(id, nSize, nOffset, &fd)) return nErr;
    ssize_t n = pread(fd, lpBuffer, nSize, nOffset);
    return n < 0 ? -errno : static_cast<int>(n);
}

// While the player is away a write is refused, and the file is never sent: what
// its stage holds is not what the program wrote.
int MountFs::RefusedAway(StageFile &stage) const {
    if (!m_bAway) return 0;
    stage.WriteFailed(EIO);
    return -EIO;
}

int MountFs::WriteFd(FileId id, size_t nSize, off_t nOffset, int *lpFd) {
    std::shared_ptr<OpenFile> file = m_open.Find(id);
    if (!file || file->Writing() == nullptr) return -EBADF;
    if (PastFileLimit(nOffset, nSize)) return -EFBIG;
    if (int nErr = RefusedAway(*file->Writing())) return nErr;
    *lpFd = file->Fd();
    return 0;
}

// A write the stage could not take (a full or limited $TMPDIR) fails, and marks the
// stage: what it holds is not what the program wrote, and it is never sent.
int MountFs::Written(FileId id, ssize_t nResult, size_t nSize) {
    std::shared_ptr<OpenFile> file = m_open.Find(id);
    if (!file || file->Writing() == nullptr) return -EBADF;
    if (nResult < 0) {
        file->Writing()->WriteFailed(static_cast<int>(-nResult));
        return static_cast<int>(nResult);
    }
    if (static_cast<size_t>(nResult) < nSize) file->Writing()->WriteFailed(ENOSPC);  // the rest did not go in
    file->Writing()->Wrote();
    return static_cast<int>(nResult);
}

int MountFs::Write(FileId id, const char *lpBuffer, size_t nSize, off_t nOffset) {
    std::shared_ptr<OpenFile> file = m_open.Find(id);
    if (!file || file->Writing() == nullptr) return -EBADF;
    if (PastFileLimit(nOffset, nSize)) return -EFBIG;
    if (int nErr = RefusedAway(*file->Writing())) return nErr;
    ssize_t n = pwrite(file->Fd(), lpBuffer, nSize, nOffset);
    if (n < 0) {
        int nErr = errno;
        file->Writing()->WriteFailed(nErr);
        return -nErr;
    }
    file->Writing()->Wrote();
    return static_cast<int>(n);
}

int MountFs::Flush(FileId id, const InterruptProbe &interrupted) {
    std::shared_ptr<OpenFile> file = m_open.Find(id);
    if (!file || file->Writing() == nullptr) return 0;
    std::atomic<bool> bCancel{false};
    const std::function<void()> watch = Watch(interrupted, &bCancel);
    int nResult = m_library->Call([&](MountLibrary &library) { return library.Flush(id, &bCancel, &watch); }, watch);
    m_kernel.Drain();
    return nResult;
}

// The caller holds the open file to the end: its host file, when this was its
// last owner, is closed and removed here, with the library thread free again.
int MountFs::Release(FileId id) {
    if (MountStatus::IsHandle(id)) {
        m_status.Release(id);
        return 0;
    }
    std::shared_ptr<OpenFile> file = m_open.Take(id);
    if (!file) return 0;
    if (file->Reading() != nullptr) file->Reading()->DropReader();
    return m_library->Call([&](MountLibrary &library) { return library.Release(id, file); });
}

int MountFs::Truncate(const char *lpszPath, FileId id, off_t nSize) {
    std::string strPath = PathOf(lpszPath, id);
    if (MountStatus::FileOf(strPath.c_str())) return -EACCES;
    if (static_cast<unsigned long long>(nSize) >= (1ull << 32)) return -EFBIG;
    return m_library->Call([&](MountLibrary &library) { return library.Truncate(strPath, id, nSize); });
}

// The status file is not removed, renamed, replaced or dated; a directory is not
// made in its place.
int MountFs::Unlink(const std::string &strPath) {
    if (MountStatus::FileOf(strPath.c_str())) return -EACCES;
    return m_library->Call([&](MountLibrary &library) {
        int nResult = library.Unlink(strPath);
        library.PublishStages();
        return nResult;
    });
}

int MountFs::Mkdir(const std::string &strPath) {
    if (MountStatus::FileOf(strPath.c_str())) return -EEXIST;
    return m_library->Call([&](MountLibrary &library) { return library.Mkdir(strPath); });
}

int MountFs::Rmdir(const std::string &strPath) {
    if (MountStatus::FileOf(strPath.c_str())) return -ENOTDIR;
    return m_library->Call([&](MountLibrary &library) { return library.Rmdir(strPath); });
}

int MountFs::Rename(const std::string &strFrom, const std::string &strTo, bool bNoReplace, bool bExchange) {
    if (MountStatus::FileOf(strFrom.c_str()) || MountStatus::FileOf(strTo.c_str())) return -EACCES;
    return m_library->Call([&](MountLibrary &library) {
        // The status says so until it ends, however it ends.
        struct Renaming {
            MountStatus &status;
            ~Renaming() { status.RenameEnded(); }
        } renaming{m_status};
        m_status.RenameBegan(strFrom, strTo);
        int nResult = library.Rename(strFrom, strTo, bNoReplace, bExchange);
        library.PublishStages();
        return nResult;
    });
}

int MountFs::Statfs(struct statvfs *st) {
    return m_library->Call([&](MountLibrary &library) { return library.Statfs(st); });
}

int MountFs::Utimens(const char *lpszPath, FileId id, const struct timespec tv[2]) {
    std::string strPath = PathOf(lpszPath, id);
    if (MountStatus::FileOf(strPath.c_str())) return -EACCES;
    return m_library->Call([&](MountLibrary &library) { return library.Utimens(strPath, id, tv); });
}

void MountFs::Stop() {
    m_bStopping = true;
    m_library->Call([](MountLibrary &library) {
        library.Stop();
        return 0;
    });
}

}  // namespace qmx560::cli
