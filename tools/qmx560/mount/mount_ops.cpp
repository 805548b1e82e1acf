// mount_ops.cpp - the mount's operations on the library thread, but for renames
// (mount_renames.cpp): attributes, listings, opening, closing, truncating, removing,
// directories, the free space and times (see mount_library.h).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "mount_library.h"

namespace qmx560::cli {

int MountLibrary::Getattr(const std::string &strPath, FileId id, struct stat *st) {
    if (m_bAway) return AwayGetattr(strPath, id, st);
    return Guard("getattr", strPath, [&] {
        if (Stage *lpOpen = StageOfHandle(id); lpOpen != nullptr && lpOpen->Gone()) {
            StageStat(strPath, *lpOpen, st);
            return 0;
        }
        Seen(strPath);
        Stage *lpStage = m_stages.Find(KeyOf(strPath));
        if (lpStage != nullptr && lpStage->Shown()) {
            StageStat(strPath, *lpStage, st);
            return 0;
        }
        Found found;
        if (!Find(strPath, &found)) return -ENOENT;
        if (strPath == "/") found.entry = RootEntry();
        FillStat(strPath, found, st);
        if (lpStage == nullptr) m_shown.Entry(strPath, *st);
        return 0;
    });
}

// The root has no entry of its own: it shows the newest time among its entries
// (the volume's last change), or the time the mount began on an empty volume or
// one whose root cannot be listed now (the root is always there).
QMX560_ENTRY MountLibrary::RootEntry() {
    QMX560_ENTRY root{};
    ToFatDateTime(m_tBegun, &root.wWrtDate, &root.wWrtTime);
    unsigned long dwNewest = 0;
    try {
        m_session.EnterParent("/");
        const Listing &listing = m_session.CachedList();
        for (const auto *lpList : {&listing.directories, &listing.files})
            for (const QMX560_ENTRY &entry : *lpList) {
                const std::string strName = DisplayName(entry);
                if (strName == "." || strName == ".." || entry.wWrtDate == 0) continue;
                dwNewest = std::max(dwNewest, static_cast<unsigned long>(entry.wWrtDate) << 16 | entry.wWrtTime);
            }
    } catch (const Failure &) {
        Session::ClearError();
    }
    if (dwNewest != 0) {
        root.wWrtDate = static_cast<unsigned short>(dwNewest >> 16);
        root.wWrtTime = static_cast<unsigned short>(dwNewest & 0xFFFF);
    }
    return root;
}

// Each entry goes with its position, so the kernel can ask for the rest of a big
// directory where the last part ended, and with its attributes, which the kernel
// keeps with the name (readdirplus): `ls -l` then needs no look-up per entry. The
// positions count the listing the session keeps: ".", "..", the directories, the
// files, then the files made here and not yet sent. A listing that came
// incomplete is no listing of the directory: EIO, never a part of it. The listing
// is kept for the FUSE threads to answer alone, and its subdirectories are
// listed ahead while nothing else waits.
int MountLibrary::Readdir(const std::string &strPath, off_t nOffset, const DirFiller &fill) {
    return Guard("readdir", strPath, [&] {
        ShownTable::Entries entries;
        std::vector<std::string> subdirectories;
        if (int nErr = ListEntries(strPath, &entries, &subdirectories)) return nErr;
        m_shown.Listing(strPath, entries);
        ListAheadEach(subdirectories);
        if (nOffset < 1 && !fill(".", nullptr, 1)) return 0;
        if (nOffset < 2 && !fill("..", nullptr, 2)) return 0;
        ShownTable::FillFrom(entries, nOffset, fill);
        return 0;
    });
}

// The entries of directory strPath in the order of its positions, each told as
// seen, and its subdirectories' paths (at most a few dozen, for listing ahead).
int MountLibrary::ListEntries(const std::string &strPath, ShownTable::Entries *lpEntries,
                              std::vector<std::string> *lpSubdirectories) {
    Found self;
    if (!Find(strPath, &self)) return -ENOENT;
    if (!self.bDirectory) return -ENOTDIR;
    CheckLeftovers(strPath);
    m_session.EnterParent(strPath == "/" ? "/" : strPath + "/");
    const Listing &listing = m_session.CachedList();
    if (!listing.Complete()) return -EIO;
    const std::string strDirKey = KeyOf(strPath);
    struct stat st {};
    lpEntries->reserve(listing.directories.size() + listing.files.size());
    for (const auto *lpList : {&listing.directories, &listing.files}) {
        for (const QMX560_ENTRY &entry : *lpList) {
            std::string strName = DisplayName(entry);
            if (strName == "." || strName == ".." || strName.empty() || strName.find('/') != std::string::npos)
                continue;
            Found found;
            found.bDirectory = lpList == &listing.directories;
            found.entry = entry;
            const std::string strEntry = JoinPath(strPath, strName);
            Stage *lpStage = m_stages.Empty() ? nullptr : m_stages.Find(KeyOf(strEntry));
            FillStat(strEntry, found, &st);
            Seen(strEntry);
            if (found.bDirectory && lpSubdirectories != nullptr && lpSubdirectories->size() < kListedAhead)
                lpSubdirectories->push_back(strEntry);
            // A stage that failed shows the player's file.
            std::shared_ptr<StageFile> stage;
            if (lpStage != nullptr && lpStage->Failed() == 0) stage = lpStage->SharedFile();
            lpEntries->push_back({std::move(strName), st, std::move(stage), true});
        }
    }
    for (const Stage *lpStage : m_stages.NewIn(strDirKey)) {
        const std::string strEntry = JoinPath(strPath, LeafOf(lpStage->Path()));
        StageStat(strEntry, *lpStage, &st);
        Seen(strEntry);
        lpEntries->push_back({LeafOf(lpStage->Path()), st, lpStage->SharedFile(), false});
    }
    return 0;
}

// One job each, so what the user asks meanwhile waits for one listing at most.
void MountLibrary::ListAheadEach(const std::vector<std::string> &directories) {
    for (const std::string &strDir : directories)
        if (!m_shown.Listed(strDir)) m_thread.PostIdle([strDir](MountLibrary &library) { library.ListAhead(strDir); });
}

void MountLibrary::ListAheadUnder(const std::string &strPath) {
    if (Ending()) return;
    Guard("list", strPath, [&] {
        ShownTable::Entries entries;
        std::vector<std::string> subdirectories;
        if (ListEntries(strPath, &entries, &subdirectories) == 0) ListAheadEach(subdirectories);
        return 0;
    });
}

// A directory the user may list next, listed while nothing else waits: kept for
// the FUSE threads to answer alone (also while a send runs). One that holds what
// an ended rename left is left for its first use, which mends it.
void MountLibrary::ListAhead(const std::string &strPath) {
    if (Ending() || m_shown.Listed(strPath)) return;
    Guard("list", strPath, [&] {
        if (m_checked.count(KeyOf(strPath)) == 0) {
            m_session.EnterParent(strPath + "/");
            for (const QMX560_ENTRY &entry : m_session.CachedList().files)
                if (IsTempName(DisplayName(entry))) return 0;
        }
        ShownTable::Entries entries;
        if (ListEntries(strPath, &entries, nullptr) == 0) m_shown.Listing(strPath, std::move(entries));
        return 0;
    });
}

// Opening for reading hands out the file's copy at once, before it has arrived:
// reads wait for their part. Opening for writing stages the file; the writes go
// straight to the stage (no page cache of the mount's own in between).
int MountLibrary::Open(const std::string &strPath, int nFlags, FileId *lpId, bool *lpbDirect) {
    if (m_bAway) return AwayOpen(strPath, nFlags, lpId);
    return Guard("open", strPath, [&] {
        // A reader of a name being written reads the stage, unless what it holds
        // failed to go in or to be sent: then the player's file (or none).
        Stage *lpStaged = m_stages.Find(KeyOf(strPath));
        if ((nFlags & O_ACCMODE) == O_RDONLY &&
            (lpStaged == nullptr || lpStaged->Failed() != 0 || lpStaged->File().WriteError() != 0)) {
            Found found;
            if (!Find(strPath, &found)) return -ENOENT;
            if (found.bDirectory) return -EISDIR;
            std::shared_ptr<Copy> copy = OpenCopy(strPath, found);
            copy->AddReader();
            *lpId = m_open.Add(std::make_shared<OpenFile>(strPath, std::move(copy)));
        } else {
            // The kernel opens a name it knows; one that went from the player
            // meanwhile is made anew for a writer, as a create would.
            Stage &stage = OpenStage(strPath, (nFlags & O_TRUNC) != 0, (nFlags & O_ACCMODE) != O_RDONLY);
            if (int nErr = StageHandle(strPath, stage, nFlags, lpId)) {
                m_stages.Release(&stage);
                return nErr;
            }
            *lpbDirect = true;
        }
        Seen(strPath);
        return 0;
    });
}

int MountLibrary::Create(const std::string &strPath, int nFlags, FileId *lpId) {
    return Guard("create", strPath, [&] {
        Stage &stage = OpenStage(strPath, true, true);
        if (int nErr = StageHandle(strPath, stage, nFlags, lpId)) {
            m_stages.Release(&stage);
            return nErr;
        }
        Seen(strPath);
        return 0;
    });
}

int MountLibrary::Flush(FileId id, const std::atomic<bool> *lpCancel, const std::function<void()> *lpWatch) {
    Stage *lpStage = StageOfHandle(id);
    return lpStage == nullptr ? 0 : -FlushStage(*lpStage, lpCancel, lpWatch);
}

// A last close after a send that failed gives the stage up: nothing was left on
// the player (its bytes stay with the status until the mount ends). What is sent
// here is sent after its writer's close: nobody waits to hear of it, and the
// desktop is told.
int MountLibrary::Release(FileId id, std::shared_ptr<OpenFile> file) {
    int nErr = 0;
    if (Stage *lpStage = StageOfHandle(id)) {
        m_writing.erase(id);
        if (!lpStage->Gone() && lpStage->Refs() == 1 && lpStage->Failed() == 0) {
            const bool bOwed = lpStage->File().Dirty() && lpStage->File().WriteError() == 0;
            nErr = FlushStage(*lpStage);
            if (nErr == 0 && bOwed) m_status.AnnounceSent(lpStage->Path());
        }
        ReleaseStage(lpStage);
        PublishStages();
    } else {
        file.reset();
        m_cache.Trim(0);
    }
    file.reset();
    return -nErr;
}

int MountLibrary::Truncate(const std::string &strPath, FileId id, off_t nSize) {
    // A file open for writing is not what its program wrote once a truncation of it
    // is refused: it is never sent.
    if (Stage *lpOpen = StageOfHandle(id); lpOpen != nullptr && m_bAway) lpOpen->File().WriteFailed(EIO);
    return Guard("truncate", strPath, [&] {
        if (Stage *lpOpen = StageOfHandle(id)) {
            if (ftruncate(lpOpen->File().Fd(), nSize) != 0) {
                lpOpen->File().WriteFailed(errno);
                return -errno;
            }
            lpOpen->File().Wrote();
            return 0;
        }
        bool bOpen = m_stages.Find(KeyOf(strPath)) != nullptr;
        Stage &stage = OpenStage(strPath, nSize == 0, false);
        int nResult = ftruncate(stage.File().Fd(), nSize) == 0 ? 0 : -errno;
        if (nResult != 0) stage.File().WriteFailed(-nResult);
        if (nResult == 0) stage.File().Wrote();
        // A file open for writing goes at its close; otherwise now.
        if (nResult == 0 && !bOpen) nResult = -FlushStage(stage);
        ReleaseStage(&stage);
        return nResult;
    });
}

// A file open for writing may be removed: its handles keep their stage, which
// sends nothing (the create-write-unlink pattern of temporary files leaves nothing).
int MountLibrary::Unlink(const std::string &strPath) {
    return Guard("unlink", strPath, [&] {
        const std::string strKey = KeyOf(strPath);
        Stage *lpStage = m_stages.Find(strKey);
        Found found;
        bool bThere = Find(strPath, &found);
        if (bThere && found.bDirectory) return -EISDIR;
        if (!bThere && (lpStage == nullptr || !lpStage->Shown())) return -ENOENT;
        if (bThere) m_session.DeleteFile(found, strPath);
        m_stages.Drop(strKey);
        m_cache.Drop(strKey);
        Changed(strPath);
        return 0;
    });
}

int MountLibrary::Mkdir(const std::string &strPath) {
    return Guard("mkdir", strPath, [&] {
        std::string strLeaf = LeafOf(strPath);
        CheckName(strLeaf, m_session.HasLongNames());
        Found found;
        if (Find(strPath, &found) || m_stages.Find(KeyOf(strPath)) != nullptr) return -EEXIST;
        CheckNewName(strPath);
        m_session.MakeDirectory(strLeaf, strPath);
        Changed(strPath);
        return 0;
    });
}

int MountLibrary::Rmdir(const std::string &strPath) {
    return Guard("rmdir", strPath, [&] {
        if (strPath == "/") return -EBUSY;
        Found found;
        if (!Find(strPath, &found)) return -ENOENT;
        if (!found.bDirectory) return -ENOTDIR;
        m_session.EnterParent(strPath + "/");
        const Listing &listing = m_session.CachedList();
        if (!listing.Complete()) return -EIO;
        if (!listing.files.empty()) return -ENOTEMPTY;
        for (const QMX560_ENTRY &entry : listing.directories) {
            std::string strName = DisplayName(entry);
            if (strName != "." && strName != "..") return -ENOTEMPTY;
        }
        const std::string strKey = KeyOf(strPath);
        if (m_stages.AnyInside(strKey)) return -ENOTEMPTY;
        m_session.EnterParent(strPath);
        m_session.Lookup(LeafOf(strPath), &found);
        m_session.RemoveDirectory(found, strPath);
        m_checked.erase(strKey);
        Changed(strPath, true);
        return 0;
    });
}

int MountLibrary::Statfs(struct statvfs *st) {
    return Guard("statfs", "/", [&] {
        std::memset(st, 0, sizeof *st);
        st->f_bsize = st->f_frsize = 512;
        st->f_namemax = 255;
        MediumSize size;
        if (Space(&size)) {
            st->f_blocks = size.qwTotal / 512;
            st->f_bfree = st->f_bavail = size.qwFree / 512;
        }
        return 0;
    });
}

// A modification time set reaches the player with a rename of the entry to its own
// name, the time in the entry handed back (firmware 1.3 and later). FAT keeps local
// time in two-second steps from 1980 to 2107: an odd second is rounded down and a
// time outside those years is held at the nearest end, as a FAT disk does; the
// listing then shows what the player keeps. A file still staged takes the time with
// its send. The access time is not kept. Firmware that keeps short names only takes
// no entry with a rename and dates a file when it arrives: there a time is accepted
// and not kept.
int MountLibrary::Utimens(const std::string &strPath, FileId id, const struct timespec tv[2]) {
    if (Stage *lpOpen = StageOfHandle(id); lpOpen != nullptr && lpOpen->Gone()) return 0;  // nothing is sent
    return Guard("utimens", strPath, [&] {
        Stage *lpStage = m_stages.Find(KeyOf(strPath));
        if (lpStage != nullptr && !lpStage->Shown() && !lpStage->OnPlayer()) lpStage = nullptr;
        Found found;
        if (lpStage == nullptr && !Find(strPath, &found)) return -ENOENT;
        if (tv != nullptr && tv[1].tv_nsec == UTIME_OMIT) return 0;
        if (strPath == "/" || !m_session.HasLongNames()) return 0;  // the root has no entry
        unsigned short wDate = 0, wTime = 0;
        ToFatDateTime(tv == nullptr || tv[1].tv_nsec == UTIME_NOW ? time(nullptr) : tv[1].tv_sec, &wDate, &wTime);
        if (lpStage != nullptr && lpStage->Shown()) {
            const struct timespec times[2] = {{0, UTIME_OMIT}, {m_fatTimes.Of(wDate, wTime), 0}};
            if (futimens(lpStage->File().Fd(), times) != 0) return -errno;
            lpStage->SetTime(wDate, wTime, times[1].tv_sec);
            return 0;
        }
        SetPlayerTime(strPath, wDate, wTime);
        return 0;
    });
}

}  // namespace qmx560::cli
