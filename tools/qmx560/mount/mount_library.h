// mount_library.h - the library thread's context of the mount: the session, the
// stages, the read cache, which stage each open file writes, the spellings the
// kernel was shown, the directories looked through for what an ended rename
// left, and whether the player went away (with the stages it did not get, kept
// until the mount ends). Only the library thread reaches it (LibraryThread owns
// it), and each of its operations answers 0 or a negative errno: mount_ops.cpp
// has the operations, mount_renames.cpp the renames, mount_library.cpp what they
// share and the player's going away and coming back.
#pragma once

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "fat_time.h"
#include "formats.h"
#include "host_output.h"
#include "library_thread.h"
#include "mount_settings.h"
#include "mount_paths.h"
#include "mount_status.h"
#include "names.h"
#include "session.h"
#include "shown_table.h"
#include "open_files.h"
#include "read_cache.h"
#include "stages.h"

namespace qmx560::cli {

// The attributes of an open file's copy, for fstat by its readers on the FUSE
// threads (any thread: the copy knows them).
void CopyStat(const std::string &strPath, const Copy &copy, struct stat *st);

class MountLibrary {
public:
    // bStopping: set once the mount has ended; bAway: set here while the player is
    // away (the writes of open files are refused meanwhile).
    MountLibrary(LibraryThread<MountLibrary> &thread, Session &session, const MountSettings &settings,
                 KernelSide &kernel, OpenFileTable &open, ShownTable &shown, MountStatus &status,
                 const std::atomic<bool> &bStopping, std::atomic<bool> &bAway, const std::string &strTempDir);
    ~MountLibrary();
    MountLibrary(const MountLibrary &) = delete;
    MountLibrary &operator=(const MountLibrary &) = delete;

    // The operations' work (see MountFs).
    int Getattr(const std::string &strPath, FileId id, struct stat *st);
    int Readdir(const std::string &strPath, off_t nOffset, const DirFiller &fill);
    int Open(const std::string &strPath, int nFlags, FileId *lpId, bool *lpbDirect);
    int Create(const std::string &strPath, int nFlags, FileId *lpId);
    // lpCancel: set when the program waiting for the close was interrupted, which
    // lpWatch (when not empty) looks for as the send goes.
    int Flush(FileId id, const std::atomic<bool> *lpCancel = nullptr, const std::function<void()> *lpWatch = nullptr);
    int Release(FileId id, std::shared_ptr<OpenFile> file);
    int Truncate(const std::string &strPath, FileId id, off_t nSize);
    int Unlink(const std::string &strPath);
    int Mkdir(const std::string &strPath);
    int Rmdir(const std::string &strPath);
    int Rename(const std::string &strFrom, const std::string &strTo, bool bNoReplace, bool bExchange);
    int Statfs(struct statvfs *st);
    int Utimens(const std::string &strPath, FileId id, const struct timespec tv[2]);
    // The mount has ended: the open files' stages and the copies go.
    void Stop();
    // The status is told the stages as they are now (after a change of which there
    // are, their names, or their sends' failures).
    void PublishStages();

private:
    // ---- what the operations share (mount_library.cpp) ------------------------
    std::string NewHostFile() { return m_strTempDir + "/f" + std::to_string(++m_qwFileSerial); }
    // The host file of a new stage: named as the file it sends (strLeaf) where no
    // other stage holds that name, so the send needs no link of that name in a
    // folder of its own; else a host file of its own name.
    std::unique_ptr<StageFile> NewStageFile(const std::string &strLeaf);
    bool Ending() const { return m_bStopping || m_kernel.Ended(); }
    // The kernel was shown path; the entry at path (and, for a directory,
    // everything under it) changed or went: the kernel is told for each spelling
    // (but lpKnown, a spelling whose attributes the kernel already asks afresh:
    // it keeps nothing there to take out).
    void Seen(const std::string &strPath);
    void Changed(const std::string &strPath, bool bTree = false, const std::string *lpKnown = nullptr);
    void Log(const std::string &strText);
    // Runs an operation's work: a failure becomes its negative errno (the
    // foreground mount names what failed); after a failure of the player's or the
    // library's, what the FUSE threads answered alone is asked afresh. While the
    // player is away nothing reaches it: EIO.
    template <class F>
    int Guard(const char *lpszWhat, const std::string &strPath, F f);

    // ---- the player going away and coming back (mount_library.cpp) -------------
    // After a transfer failed: whether the player went away. A player still there
    // whose transfer failed is opened afresh (what it was in the middle of is not
    // known), and everything is read anew; one gone leaves the mount away: the
    // files written meanwhile are kept, and it is looked for until it is back.
    bool PlayerLost(const Failure &failure);
    void Away();
    void LookForPlayer();
    void Reattached();
    // While away: what is answered without the player (a file open for writing,
    // a file received whole).
    int AwayGetattr(const std::string &strPath, FileId id, struct stat *st);
    int AwayOpen(const std::string &strPath, int nFlags, FileId *lpId);
    // A close of a stage (the last one forgets that the player went away from it).
    void ReleaseStage(Stage *lpStage);
    static constexpr std::chrono::milliseconds kLookForPlayer{500};

    // Finds path on the player; false when it is not there. The root is a directory.
    // A directory's listing that came incomplete proves no name missing (EIO).
    bool Find(const std::string &strPath, Found *lpFound);
    // Finds path in a fresh listing: a call that hands the player an entry back
    // (rename, a new time) needs the player's own record, not the one this mount
    // made up for a file it sent.
    bool FindFresh(const std::string &strPath, Found *lpFound);
    void FillStat(const std::string &strPath, const Found &found, struct stat *st);
    // A listing's entries as Readdir hands them out (see mount_ops.cpp).
    static constexpr size_t kListedAhead = 32;  // subdirectories of a listing listed ahead
    int ListEntries(const std::string &strPath, ShownTable::Entries *lpEntries,
                    std::vector<std::string> *lpSubdirectories);
    void ListAhead(const std::string &strPath);
    void ListAheadEach(const std::vector<std::string> &directories);

public:
    // The subdirectories of strPath listed ahead, those not kept yet.
    void ListAheadUnder(const std::string &strPath);

private:
    // The record the root is shown with (it has none on the player).
    QMX560_ENTRY RootEntry();
    void StageStat(const std::string &strPath, const Stage &stage, struct stat *st);
    // The player's size and free space; false when it does not say (a transfer
    // that failed throws).
    bool Space(MediumSize *lpSize);
    // Refuses (ENOSPC) a file of qwSize bytes that does not fit the free space. The
    // space is asked once for a run of sends and counted down by what each send
    // may have taken (its clusters and one of its directory's): it is asked again
    // only for a file that seems not to fit, and after anything failed.
    void CheckRoom(unsigned long long qwSize);
    void Took(unsigned long long qwSize);
    // A name about to be made in path's directory (or given to entry lpRenamed of
    // it): one the player can hold and keeps as given, and no other entry's short
    // name, which the player refuses (EEXIST, naming that entry in the foreground).
    void CheckNewName(const std::string &strPath, const Found *lpRenamed = nullptr);

    // Stages: made on first use (empty, or holding the player's file); sent whole;
    // flushed (the errno of a failure, 0 on success); given the player's time.
    Stage &OpenStage(const std::string &strPath, bool bEmpty, bool bNew);
    void Staged(const std::string &strPath, const Stage &stage);
    void Send(Stage &stage, const std::atomic<bool> *lpCancel = nullptr,
              const std::function<void()> *lpWatch = nullptr);
    int FlushStage(Stage &stage, const std::atomic<bool> *lpCancel = nullptr,
                   const std::function<void()> *lpWatch = nullptr);
    // A send failed: the status keeps it (with the stage file, whose bytes stay
    // until the mount ends), and the desktop is told.
    void SendFailed(Stage &stage, int nErr);
    void SetPlayerTime(const std::string &strPath, unsigned short wDate, unsigned short wTime);
    // The handle of a stage: registered as writing it.
    int StageHandle(const std::string &strPath, Stage &stage, int nFlags, FileId *lpId);
    Stage *StageOfHandle(FileId id) const;

    // Copies for reading: the cached one when it holds the entry's data, else a new
    // one, received next on this thread while its readers read.
    std::shared_ptr<Copy> OpenCopy(const std::string &strPath, const Found &found);
    void ReceiveCopy(const std::string &strPath, const std::shared_ptr<Copy> &lpCopy, const Found &opened);
    // Receives the player's file into a stage's host file.
    void Receive(const std::string &strPath, const std::string &strFile);
    // As a receive moves on: its readers are woken; true stops it when none is left
    // or the mount ends. As a send moves on: true stops it when the program waiting
    // for it was interrupted; the mount's end lets it finish, and says so.
    bool TransferMoved();

    // ---- renames on the player (mount_renames.cpp) ------------------------------
    void RenameHere(const std::string &strOld, const std::string &strNew, const std::string &strShown);
    void DeleteHere(const std::string &strName, const std::string &strShown);
    std::string TempName(const std::string &strOldName);
    void ReplaceHere(const std::string &strDir, const std::string &strSource, const std::string &strTarget,
                     const std::string &strNew);
    void MoveAcross(const std::string &strFrom, const Found &source, const std::string &strTo,
                    const std::string &strTarget);
    void CheckLeftovers(const std::string &strDir);

    LibraryThread<MountLibrary> &m_thread;
    Session &m_session;
    MountSettings m_settings;
    KernelSide &m_kernel;
    OpenFileTable &m_open;
    ShownTable &m_shown;  // what the FUSE threads may answer alone
    MountStatus &m_status;  // what the mount still owes the player
    std::string m_strFailure;  // the sentence of the last failure Guard met (empty: an errno of its own)
    std::string m_strTempDir;
    StageTable m_stages;
    // The stage each open file writes.
    std::unordered_map<FileId, Stage *> m_writing;
    ReadCache m_cache;
    Copy *m_lpArriving = nullptr;  // the copy being received
    const std::string *m_lpSending = nullptr;  // the path being sent
    const std::atomic<bool> *m_lpCancelSend = nullptr;  // set: the send stops
    const std::function<void()> *m_lpWatchSend = nullptr;  // looks for the cancel
    bool m_bToldWaiting = false;  // the mount's end was told it waits for a send
    const std::atomic<bool> &m_bStopping;  // unmounted: receives still queued are not made
    std::atomic<bool> &m_bAway;  // the player went away: looked for until it is back
    // The stages open for writing when the player went away: one whose writes were
    // refused keeps what was written of it (with the status, until the mount ends).
    std::unordered_set<const Stage *> m_cut;
    unsigned long long m_qwFileSerial = 0;
    bool m_bNamedStages = false;  // the folder of stages named as their files is there
    // The free space as last asked, less what the sends since took (m_bFreeKnown).
    bool m_bFreeKnown = false;
    unsigned long long m_qwFree = 0;
    static constexpr unsigned long long kLargestCluster = 64 << 10;  // of a FAT volume
    unsigned long long m_qwCluster = kLargestCluster;  // the player's, as it said
    const time_t m_tBegun = time(nullptr);
    FatTimes m_fatTimes;
    // The spellings of each key the kernel was shown, told when the entry changes.
    std::map<std::string, std::vector<std::string>> m_spellings;
    size_t m_nSpellings = 0;
    // Directories (by key) already looked through for what an ended rename left.
    std::unordered_set<std::string> m_checked;
};

template <class F>
int MountLibrary::Guard(const char *lpszWhat, const std::string &strPath, F f) {
    Session::ClearError();
    m_strFailure.clear();
    if (m_bAway) return -EIO;
    try {
        return f();
    } catch (const Errno &e) {
        return -e.n;
    } catch (const Failure &failure) {
        m_strFailure = failure.Message();
        if (m_settings.bForeground)
            std::fprintf(stderr, "qmx560 mount: %s %s: %s\n", lpszWhat, Printable(strPath).c_str(),
                         Printable(failure.Message()).c_str());
        // What the player holds after a call that failed half-way is known only
        // to a fresh look: nothing is answered from what was shown before. A
        // player that went away changes nothing until it is back (read afresh
        // then): what was shown of the rest is answered meanwhile.
        if (PlayerLost(failure))
            m_shown.Changed(strPath, false);
        else
            m_shown.Clear();
        return -failure.Errno();
    } catch (const std::bad_alloc &) {
        m_shown.Clear();
        return -ENOMEM;
    }
}

}  // namespace qmx560::cli
