// mount_library.cpp - what the mount's operations share on the library thread:
// finding paths, the attributes shown, the spellings the kernel is told of, the
// stages opened, sent and flushed, the player's times, the copies received for
// reading, and the player going away and coming back (see mount_library.h).
#include "mount_library.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iterator>

#include "messages.h"
#include "transfer_events.h"
#include "transfers.h"

namespace qmx560::cli {

namespace {

// What every entry shows: this mount's owner, the player keeps none; whole-file
// transfers, so programs are told to move 1 MiB at a time.
void EntryStat(const std::string &strPath, bool bDirectory, off_t nSize, time_t tTime, struct stat *st) {
    static const uid_t uid = getuid();
    static const gid_t gid = getgid();
    std::memset(st, 0, sizeof *st);
    st->st_ino = InodeOf(strPath);
    st->st_uid = uid;
    st->st_gid = gid;
    st->st_blksize = 1 << 20;
    st->st_mode = bDirectory ? S_IFDIR | 0755 : S_IFREG | 0644;
    st->st_nlink = bDirectory ? 2 : 1;
    if (!bDirectory) {
        st->st_size = nSize;
        st->st_blocks = (nSize + 511) / 512;
    }
    st->st_mtime = st->st_ctime = st->st_atime = tTime;
}

}  // namespace

void CopyStat(const std::string &strPath, const Copy &copy, struct stat *st) {
    EntryStat(strPath, false, copy.Size(), copy.Time(), st);
}

MountLibrary::MountLibrary(LibraryThread<MountLibrary> &thread, Session &session, const MountSettings &settings,
                           KernelSide &kernel, OpenFileTable &open, ShownTable &shown, MountStatus &status,
                           const std::atomic<bool> &bStopping, std::atomic<bool> &bAway,
                           const std::string &strTempDir)
    : m_thread(thread), m_session(session), m_settings(settings), m_kernel(kernel), m_open(open), m_shown(shown),
      m_status(status), m_strTempDir(strTempDir), m_cache(settings.qwCacheLimit), m_bStopping(bStopping),
      m_bAway(bAway) {
    m_bNamedStages = mkdir((m_strTempDir + "/named").c_str(), 0700) == 0;
    // Transfers run on this thread: a receive's readers learn of its progress here.
    SetTransferObserver([this] { return TransferMoved(); });
}

// The stages' host files go, then the folder of those named as their files: the
// mount's temporary folder is left empty, to be removed.
MountLibrary::~MountLibrary() {
    SetTransferObserver(nullptr);
    m_writing.clear();
    m_stages = StageTable();
    if (m_bNamedStages) rmdir((m_strTempDir + "/named").c_str());
}

std::unique_ptr<StageFile> MountLibrary::NewStageFile(const std::string &strLeaf) {
    if (m_bNamedStages && !strLeaf.empty()) {
        std::unique_ptr<StageFile> file = StageFile::Exclusive(m_strTempDir + "/named/" + strLeaf);
        if (file) return file;
    }
    return std::make_unique<StageFile>(NewHostFile());
}

// The player goes first: an unmount has returned, and another program may want it
// at once; the host files go after.
void MountLibrary::Stop() {
    m_session.Release();
    m_shown.Clear();
    m_writing.clear();
    m_cut.clear();
    m_open.Clear();
    m_cache.DropAll();
}

bool MountLibrary::PlayerLost(const Failure &failure) {
    if (failure.Exit() != kExitTransfer) return false;
    const LibraryError *lpError = failure.Library();
    const bool bTransport = lpError != nullptr && lpError->nError == QMX560USB_ERR_USB;
    // A listing cut short by a player still there is no loss.
    if (!bTransport && m_session.Present()) return false;
    m_session.Lose();
    if (m_session.Reopen()) {
        Reattached();
        return false;
    }
    Away();
    return true;
}

// Every stage open now may be written on, and closed, while the player is away.
void MountLibrary::Away() {
    m_bAway = true;
    for (const auto &[id, lpStage] : m_writing) m_cut.insert(lpStage);
    m_bFreeKnown = false;
    m_status.PlayerAway(true);
    Log(Text(msg::kMountPlayerAway, {std::to_string(m_session.UniqueId())}));
    m_thread.PostAfter(kLookForPlayer, [](MountLibrary &library) { library.LookForPlayer(); });
}

void MountLibrary::LookForPlayer() {
    if (!m_bAway || Ending()) return;
    if (!m_session.Reopen()) {
        m_thread.PostAfter(kLookForPlayer, [](MountLibrary &library) { library.LookForPlayer(); });
        return;
    }
    m_bAway = false;
    m_status.PlayerAway(false);
    Reattached();
    Log(Text(msg::kMountPlayerBack, {std::to_string(m_session.UniqueId())}));
}

// What the player holds is read afresh: nothing shown before is answered, and the
// kernel lets go of what it keeps; the directories are looked through again for
// what a rename cut short left. A received copy still serves an entry of its size
// and time.
void MountLibrary::Reattached() {
    m_shown.Clear();
    Changed("/", true);
    m_checked.clear();
    m_bFreeKnown = false;
}

int MountLibrary::AwayGetattr(const std::string &strPath, FileId id, struct stat *st) {
    Stage *lpStage = StageOfHandle(id);
    if (lpStage == nullptr || !lpStage->Gone()) lpStage = m_stages.Find(KeyOf(strPath));
    if (lpStage != nullptr && (lpStage->Gone() || lpStage->Shown())) {
        StageStat(strPath, *lpStage, st);
        return 0;
    }
    if (std::shared_ptr<Copy> copy = m_cache.Whole(KeyOf(strPath))) {
        CopyStat(strPath, *copy, st);
        return 0;
    }
    if (strPath != "/") return -EIO;
    // The root is always there: it shows the time the mount began.
    Found root;
    root.bDirectory = true;
    ToFatDateTime(m_tBegun, &root.entry.wWrtDate, &root.entry.wWrtTime);
    FillStat(strPath, root, st);
    return 0;
}

int MountLibrary::AwayOpen(const std::string &strPath, int nFlags, FileId *lpId) {
    if ((nFlags & O_ACCMODE) != O_RDONLY) return -EIO;
    std::shared_ptr<Copy> copy = m_cache.Whole(KeyOf(strPath));
    if (!copy) return -EIO;
    copy->AddReader();
    *lpId = m_open.Add(std::make_shared<OpenFile>(strPath, std::move(copy)));
    return 0;
}

void MountLibrary::ReleaseStage(Stage *lpStage) {
    if (lpStage->Refs() == 1) m_cut.erase(lpStage);
    m_stages.Release(lpStage);
}

void MountLibrary::Seen(const std::string &strPath) {
    std::vector<std::string> &spellings = m_spellings[KeyOf(strPath)];
    for (const std::string &strKnown : spellings)
        if (strKnown == strPath) return;
    if (spellings.size() >= 8) return;  // more spellings of one name than programs use
    if (++m_nSpellings > 200000) {
        // Past what a mount is asked for in a while: the oldest go untold (their
        // time in the kernel runs out within seconds).
        m_spellings.clear();
        m_shown.Clear();  // nothing is shown that could not be told of
        m_nSpellings = 1;
        m_spellings[KeyOf(strPath)];
    }
    m_spellings[KeyOf(strPath)].push_back(strPath);
}

void MountLibrary::Changed(const std::string &strPath, bool bTree, const std::string *lpKnown) {
    std::string strKey = KeyOf(strPath);
    auto tell = [&](std::map<std::string, std::vector<std::string>>::iterator it) {
        bool bKeep = false;
        for (const std::string &strSpelling : it->second) {
            if (lpKnown != nullptr && strSpelling == *lpKnown) {
                bKeep = true;  // still the kernel's: a later change tells it
                continue;
            }
            m_kernel.Invalidate(strSpelling);
        }
        if (bKeep) {
            m_nSpellings -= it->second.size() - 1;
            it->second.assign(1, *lpKnown);
            return std::next(it);
        }
        m_nSpellings -= it->second.size();
        return m_spellings.erase(it);
    };
    m_shown.Changed(strPath, bTree);
    auto it = m_spellings.find(strKey);
    if (it != m_spellings.end()) tell(it);
    if (!bTree) return;
    std::string strPrefix = strKey == "/" ? "/" : strKey + "/";
    for (it = m_spellings.lower_bound(strPrefix);
         it != m_spellings.end() && it->first.compare(0, strPrefix.size(), strPrefix) == 0;)
        it = tell(it);
}

void MountLibrary::Log(const std::string &strText) {
    if (m_settings.bForeground) std::fprintf(stderr, "qmx560 mount: %s\n", Printable(OneLine(strText)).c_str());
}

bool MountLibrary::Find(const std::string &strPath, Found *lpFound) {
    if (strPath == "/") {
        *lpFound = Found{};
        lpFound->bDirectory = true;
        return true;
    }
    CheckLeftovers(ParentOf(strPath));
    std::string strLeaf = m_session.EnterParent(strPath);
    if (m_session.Lookup(strLeaf, lpFound, true)) return true;
    if (!m_session.CachedList().Complete()) throw Errno{EIO};
    return false;
}

bool MountLibrary::FindFresh(const std::string &strPath, Found *lpFound) {
    std::string strLeaf = m_session.EnterParent(strPath);
    m_session.List();
    return m_session.Lookup(strLeaf, lpFound, true);
}

void MountLibrary::FillStat(const std::string &strPath, const Found &found, struct stat *st) {
    EntryStat(strPath, found.bDirectory, found.entry.dwFileSize,
              m_fatTimes.Of(found.entry.wWrtDate, found.entry.wWrtTime), st);
}

void MountLibrary::StageStat(const std::string &strPath, const Stage &stage, struct stat *st) {
    stage.File().AttrsShown();
    struct stat host {};
    fstat(stage.File().Fd(), &host);
    EntryStat(strPath, false, host.st_size, host.st_mtime, st);
}

bool MountLibrary::Space(MediumSize *lpSize) {
    QMX560_MEDIUMINFO info{};
    Session::ClearError();
    const bool bAnswered = QMX560_GetMediumInfo(m_session.Handle(), m_session.Target(), &info) != 0;
    // A player that did not answer at all may have gone away.
    if (!bAnswered && QMX560_GetError() == QMX560USB_ERR_USB) throw m_session.LibraryFailure("medium information");
    m_bFreeKnown = bAnswered && ParseMediumInfo(info, "MSU"[m_session.Target()], lpSize);
    m_qwFree = m_bFreeKnown ? lpSize->qwFree : 0;
    // The answer's sectors per cluster (after the target letter and the FAT type);
    // a value no FAT volume has counts as the largest cluster.
    const unsigned int nSectors = info.abAnswer[7];
    m_qwCluster = m_bFreeKnown && nSectors != 0 && nSectors <= 128 && (nSectors & (nSectors - 1)) == 0
                      ? 512ull * nSectors
                      : kLargestCluster;
    return m_bFreeKnown;
}

void MountLibrary::CheckRoom(unsigned long long qwSize) {
    if (m_bFreeKnown && qwSize <= m_qwFree) return;
    MediumSize size;
    if (Space(&size) && qwSize > size.qwFree) throw Errno{ENOSPC};
}

// A file takes its size in whole clusters, and perhaps a new cluster of its
// directory's.
void MountLibrary::Took(unsigned long long qwSize) {
    const unsigned long long qwTaken = (qwSize + 2 * m_qwCluster - 1) / m_qwCluster * m_qwCluster;
    m_qwFree = qwTaken < m_qwFree ? m_qwFree - qwTaken : 0;
}

void MountLibrary::CheckNewName(const std::string &strPath, const Found *lpRenamed) {
    const std::string strLeaf = LeafOf(strPath);
    CheckName(strLeaf, m_session.HasLongNames());
    m_session.EnterParent(strPath);
    m_session.CheckNewName(strLeaf, strPath, lpRenamed);
}

// bNew: the file may be made (a create; or an open of a name the kernel still
// knows while it went from the player: the program meant a file of that name).
Stage &MountLibrary::OpenStage(const std::string &strPath, bool bEmpty, bool bNew) {
    if (Stage *lpStage = m_stages.Find(KeyOf(strPath))) {
        lpStage->Reopen(bEmpty);
        Staged(strPath, *lpStage);
        return *lpStage;
    }
    Found found;
    bool bThere = Find(strPath, &found);
    if (bThere && found.bDirectory) throw Errno{EISDIR};
    if (!bThere && !bNew) throw Errno{ENOENT};
    if (!bThere) CheckNewName(strPath);
    std::shared_ptr<StageFile> file = NewStageFile(bThere ? DisplayName(found.entry) : LeafOf(strPath));
    // A host file made new is empty: no truncation, which would make the host's
    // file system write it out at its close.
    if (bThere && !bEmpty) Receive(strPath, file->File());
    // A new or emptied file is sent at its close even when nothing is written.
    Stage &stage = m_stages.Add(std::make_unique<Stage>(strPath, std::move(file), bThere, bEmpty || !bThere));
    Staged(strPath, stage);
    return stage;
}

// Its attributes follow the writes from now on: the listing kept shows them so. A
// send of the name that failed before is over: the name is written again.
void MountLibrary::Staged(const std::string &strPath, const Stage &stage) {
    struct stat st {};
    StageStat(strPath, stage, &st);
    m_shown.Staged(strPath, stage.SharedFile(), st);
    m_status.Cleared(strPath);
    PublishStages();
}

void MountLibrary::PublishStages() {
    std::vector<MountStatus::StageSeen> seen;
    for (const Stage *lpStage : m_stages.All())
        seen.push_back({lpStage->Path(), lpStage->SharedFile(), lpStage->Failed() != 0});
    m_status.SetStages(std::move(seen));
}

// On a failure the player keeps no part of it (the send's clean-up) and the stage
// keeps the data. A file that is there keeps the name the player shows (a write
// through another spelling does not rename it).
void MountLibrary::Send(Stage &stage, const std::atomic<bool> *lpCancel, const std::function<void()> *lpWatch) {
    if (!stage.File().Dirty()) return;
    const std::string strPath = stage.Path();
    struct stat host {};
    if (fstat(stage.File().Fd(), &host) != 0) throw Errno{errno};
    CheckRoom(static_cast<unsigned long long>(host.st_size));
    std::string strLeaf = m_session.EnterParent(strPath);
    Found found;
    bool bThere = m_session.Lookup(strLeaf, &found, true);
    if (bThere && found.bDirectory) throw Errno{EISDIR};
    if (!bThere && !m_session.CachedList().Complete()) throw Errno{EIO};
    const std::string strName = bThere ? DisplayName(found.entry) : strLeaf;
    Session::ClearError();
    m_lpSending = &strPath;
    m_lpCancelSend = lpCancel;
    m_lpWatchSend = lpWatch != nullptr && *lpWatch ? lpWatch : nullptr;
    m_status.SendBegan(strPath, static_cast<unsigned long long>(host.st_size));
    try {
        PutFile(m_session, stage.File().File(), strName, bThere, strPath, true, &host);
    } catch (...) {
        m_status.SendEnded();
        m_lpSending = nullptr;
        m_lpCancelSend = nullptr;
        m_lpWatchSend = nullptr;
        m_bFreeKnown = false;  // what the player kept of it is not known here
        throw;
    }
    m_status.SendEnded();
    m_lpSending = nullptr;
    m_lpCancelSend = nullptr;
    m_lpWatchSend = nullptr;
    Took(static_cast<unsigned long long>(host.st_size));
    // A new file written through its own name (a cp in): the kernel's attributes of
    // that name went with its last write and none were handed out since, so the
    // close needs no word to the kernel there (nor its wait for it); other
    // spellings hear of the change.
    const bool bKnown = !stage.OnPlayer() && !stage.File().AttrsShownSinceWrite();
    stage.File().Sent();
    stage.SetOnPlayer(true);
    m_cache.Drop(KeyOf(strPath));
    Changed(strPath, false, bKnown ? &strPath : nullptr);
    unsigned short wDate = 0, wTime = 0;
    if (stage.TakeTime(host.st_mtime, &wDate, &wTime)) SetPlayerTime(strPath, wDate, wTime);
}

// A stage a write failed to go into sends nothing: the player's file stays as it was.
int MountLibrary::FlushStage(Stage &stage, const std::atomic<bool> *lpCancel, const std::function<void()> *lpWatch) {
    if (stage.Gone()) return stage.File().WriteError();
    if (stage.File().WriteError() != 0) {
        if (stage.Failed() == 0) {
            Changed(stage.Path());
            SendFailed(stage, stage.File().WriteError());
        }
        stage.SetFailed(stage.File().WriteError());
        PublishStages();
        return stage.Failed();
    }
    if (!stage.File().Dirty()) return 0;
    int nErr = -Guard("send", stage.Path(), [&] {
        Send(stage, lpCancel, lpWatch);
        return 0;
    });
    stage.SetFailed(nErr);
    // The name shows the player's file again, or nothing.
    if (nErr != 0) {
        Changed(stage.Path());
        SendFailed(stage, nErr);
    } else {
        m_status.Cleared(stage.Path());
    }
    PublishStages();
    return nErr;
}

// Its sentence: the failure's own, or what the mount's own errno stands for. A
// send its program stopped (Ctrl-C) is no news to its user: not announced. A file
// the player went away from keeps what was written of it (its next writes were
// refused), and the mount's log names it and where its bytes are.
void MountLibrary::SendFailed(Stage &stage, int nErr) {
    const bool bWhole = stage.File().WriteError() == 0;
    const bool bRefused = !bWhole && m_cut.count(&stage) != 0;  // its writes, the player being away
    const bool bAway = m_bAway || bRefused;
    std::string strSentence = m_strFailure;
    if (bRefused || (bAway && strSentence.empty()))
        strSentence = msg::kSendPlayerAway;
    else if (!bWhole)
        strSentence = Text(msg::kStageNotWritten, {std::strerror(stage.File().WriteError())});
    else if (nErr == EINTR)
        strSentence = msg::kSendCancelled;
    else if (strSentence.empty())
        strSentence = nErr == ENOSPC ? std::string(msg::kSendNoRoom) : std::string(std::strerror(nErr));
    const std::string strKept =
        m_status.Failed(stage.Path(), strSentence, bWhole || bAway ? &stage.File() : nullptr);
    if (nErr != EINTR) m_status.AnnounceFailed(stage.Path(), strSentence, MountStatus::KeptText(strKept));
    if (bAway) Log(Text(msg::kNoticeFailed, {stage.Path(), strSentence, MountStatus::KeptText(strKept)}));
}

// The entry is renamed to its own name with its fresh record carrying the FAT date
// and time (from firmware 1.3 a rename hands the player the entry, whose times it
// keeps).
void MountLibrary::SetPlayerTime(const std::string &strPath, unsigned short wDate, unsigned short wTime) {
    Found found;
    if (!FindFresh(strPath, &found)) throw Errno{ENOENT};
    if (found.entry.wWrtDate == wDate && found.entry.wWrtTime == wTime) return;
    const QMX560_ENTRY old = found.entry;
    const std::string strName = DisplayName(found.entry);
    found.entry.wWrtDate = wDate;
    found.entry.wWrtTime = wTime;
    try {
        m_session.Rename(found, strName, "date " + strPath);
    } catch (const Failure &) {
        Changed(strPath);
        throw;
    }
    Changed(strPath);
    // A received copy holds the same bytes under the new time.
    m_cache.Redated(KeyOf(strPath), old, wDate, wTime, m_fatTimes.Of(wDate, wTime));
}

// Appends go to the stage's end whatever offset the kernel gives (each spelling of
// a name is a file of its own to the kernel, whose idea of the size may be behind
// the other's writes).
int MountLibrary::StageHandle(const std::string &strPath, Stage &stage, int nFlags, FileId *lpId) {
    UniqueFd fdAppend;
    if (nFlags & O_APPEND) {
        fdAppend.Reset(open(stage.File().File().c_str(), O_RDWR | O_APPEND | O_CLOEXEC));
        if (!fdAppend) return -errno;
    }
    *lpId = m_open.Add(std::make_shared<OpenFile>(strPath, stage.SharedFile(), std::move(fdAppend)));
    m_writing[*lpId] = &stage;
    return 0;
}

Stage *MountLibrary::StageOfHandle(FileId id) const {
    auto it = m_writing.find(id);
    return it == m_writing.end() ? nullptr : it->second;
}

std::shared_ptr<Copy> MountLibrary::OpenCopy(const std::string &strPath, const Found &found) {
    const std::string strKey = KeyOf(strPath);
    if (std::shared_ptr<Copy> kept = m_cache.Find(strKey, found.entry)) return kept;
    m_cache.Drop(strKey);
    m_cache.Trim(found.entry.dwFileSize);
    auto lpCopy = std::make_shared<Copy>(NewHostFile(), found.entry.dwFileSize);
    lpCopy->SetTime(m_fatTimes.Of(found.entry.wWrtDate, found.entry.wWrtTime));
    m_cache.Put(strKey, lpCopy, found.entry);
    if (!lpCopy->Done())
        m_thread.Post([strPath, lpCopy, found](MountLibrary &library) { library.ReceiveCopy(strPath, lpCopy, found); });
    return lpCopy;
}

// Unless nobody reads it any more or the file changed since; a copy that failed
// leaves the cache (the next open tries again).
void MountLibrary::ReceiveCopy(const std::string &strPath, const std::shared_ptr<Copy> &lpCopy, const Found &opened) {
    const std::string strKey = KeyOf(strPath);
    int nErr = Guard("get", strPath, [&] {
        if (Ending() || lpCopy->Readers() == 0) return -EINTR;
        // The entry it was opened for, or the time set on it since (same bytes).
        unsigned short wDate = opened.entry.wWrtDate, wTime = opened.entry.wWrtTime;
        m_cache.KeptTime(strKey, lpCopy.get(), &wDate, &wTime);
        Found found;
        if (!Find(strPath, &found) || found.bDirectory) return -ENOENT;
        if (found.entry.dwFileSize != opened.entry.dwFileSize || found.entry.wWrtDate != wDate ||
            found.entry.wWrtTime != wTime)
            return -ESTALE;
        std::string strLeaf = m_session.EnterParent(strPath);
        m_lpArriving = lpCopy.get();
        GetFile(m_session, strLeaf, lpCopy->File(), GetOptions{false, true, true});
        m_lpArriving = nullptr;
        return 0;
    });
    m_lpArriving = nullptr;
    lpCopy->Finish(-nErr);
    if (nErr != 0) m_cache.DropCopy(strKey, lpCopy.get());
}

// Written in place: the stage file is open already.
void MountLibrary::Receive(const std::string &strPath, const std::string &strFile) {
    std::string strLeaf = m_session.EnterParent(strPath);
    GetFile(m_session, strLeaf, strFile, GetOptions{false, true, true});
}

bool MountLibrary::TransferMoved() {
    if (m_lpSending != nullptr) {
        if (Ending() && !m_bToldWaiting) {
            m_bToldWaiting = true;
            Log(Text(msg::kMountWaitingForSend, {*m_lpSending}));
        }
        m_status.SendMoved(TransferFraction());
        if (m_lpWatchSend != nullptr) (*m_lpWatchSend)();
        return m_lpCancelSend != nullptr && *m_lpCancelSend;
    }
    if (m_lpArriving == nullptr) return false;
    m_lpArriving->Arrived();
    return m_lpArriving->Readers() == 0 || Ending();
}

}  // namespace qmx560::cli
