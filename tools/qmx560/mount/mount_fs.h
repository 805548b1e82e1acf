// mount_fs.h - the file system of `qmx560 mount` without FUSE in it: the player as
// files and directories, each operation answering 0 (or a count) or a negative
// errno as FUSE 3 takes them. Paths are walked through the client's Session, whose
// listing cache answers every look-up of a directory once listed; a file opened
// for reading is received whole into a read cache and served while it arrives; a
// file written is staged on this computer and sent whole when it is closed, the
// send's failure returned to the program that closes it. A player that goes away
// is waited for: meanwhile what needs it gives EIO, writes are refused, and the
// same player plugged back in is taken again. One thread calls the library
// (LibraryThread, which alone reaches the session and the tables); reads and
// writes of open files are served on the caller's thread, and so is the status
// file at the root (MountStatus: read-only, in no listing).
#pragma once

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>

#include <atomic>
#include <ctime>
#include <memory>
#include <string>

#include "mount_settings.h"
#include "mount_status.h"
#include "open_files.h"
#include "session.h"
#include "shown_table.h"

namespace qmx560::cli {

class MountLibrary;
template <class Context>
class LibraryThread;

class MountFs {
public:
    // The session's player opened; the stages and copies live in strTempDir.
    MountFs(Session &session, const MountSettings &settings, KernelSide &kernel, const std::string &strTempDir);
    ~MountFs();
    MountFs(const MountFs &) = delete;
    MountFs &operator=(const MountFs &) = delete;

    // lpszPath null: the path the open file id was opened by (FUSE gives none for an
    // open file whose name went). id 0: no open file.
    int Getattr(const char *lpszPath, FileId id, struct stat *st);
    int Readdir(const std::string &strPath, off_t nOffset, const DirFiller &fill);
    // O_ flags as open(2) has them; *lpbDirect: the file goes past the page cache.
    int Open(const std::string &strPath, int nFlags, FileId *lpId, bool *lpbDirect);
    int Create(const std::string &strPath, int nFlags, FileId *lpId);
    int Read(FileId id, char *lpBuffer, size_t nSize, off_t nOffset);
    // For a read spliced from the file: the descriptor, once the part has arrived.
    int ReadFd(FileId id, size_t nSize, off_t nOffset, int *lpFd);
    int Write(FileId id, const char *lpBuffer, size_t nSize, off_t nOffset);
    // For a write spliced into the file: the descriptor, then what the copy did (its
    // byte count, or a negative errno) of nSize bytes.
    int WriteFd(FileId id, size_t nSize, off_t nOffset, int *lpFd);
    int Written(FileId id, ssize_t nResult, size_t nSize);
    // A close returns what the send met; the kernel has been told the news first.
    // A request interrupted while the file is sent cancels the send: the close
    // gives EINTR and the player keeps its old file, or none.
    int Flush(FileId id, const InterruptProbe &interrupted = nullptr);
    // Nobody waits for a release (the kernel sends it once the file is closed).
    int Release(FileId id);
    int Truncate(const char *lpszPath, FileId id, off_t nSize);
    int Unlink(const std::string &strPath);
    int Mkdir(const std::string &strPath);
    int Rmdir(const std::string &strPath);
    // bNoReplace, bExchange: RENAME_NOREPLACE, RENAME_EXCHANGE.
    int Rename(const std::string &strFrom, const std::string &strTo, bool bNoReplace, bool bExchange);
    int Statfs(struct statvfs *st);
    // tv: the access and modification times as utimensat(2) takes them (null: now).
    int Utimens(const char *lpszPath, FileId id, const struct timespec tv[2]);

    // The mount ends: the player is let go first, receives still queued are not
    // made, the files still open go.
    void Stop();

private:
    std::string PathOf(const char *lpszPath, FileId id) const;
    int RefusedAway(StageFile &stage) const;

    KernelSide &m_kernel;
    OpenFileTable m_open;
    ShownTable m_shown;
    MountStatus m_status;
    std::atomic<bool> m_bStopping{false};
    std::atomic<bool> m_bAway{false};  // the player went away: writes are refused until it is back
    std::unique_ptr<LibraryThread<MountLibrary>> m_library;
};

}  // namespace qmx560::cli
