// mount_fs.cpp - the file system of `qmx560 mount` (see mount_fs.h): the FUSE 3
// operations, the one thread that calls the library for them, the read cache of
// files received from the player (read while they arrive), the stages of written
// files, all keyed by the path folded as the player folds names, the renames that
// keep both files on the player until the new one has its name (and what an ended
// one left), the thread that tells the kernel of changes, and the errno a failure
// of the player or of this computer gives the program.
#define FUSE_USE_VERSION 31
#include "mount_fs.h"

#include <fcntl.h>
#include <fuse.h>
#include <fuse_lowlevel.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "fat_time.h"
#include "formats.h"
#include "host_output.h"
#include "host_tree.h"
#include "messages.h"
#include "player_tree.h"
#include "transfer_events.h"
#include "transfers.h"

namespace qmx560::cli {

namespace {

// A failure with the errno it gives the program.
struct Errno {
    int n;
};

// The FAT times of listings, worked out once each (on the library's thread only:
// the FUSE threads read a copy's time as it was kept).
FatTimes g_fatTimes;

time_t FatTime(unsigned short wDate, unsigned short wTime) { return g_fatTimes.Of(wDate, wTime); }

std::string ParentOf(const std::string &strPath) {
    size_t nSlash = strPath.rfind('/');
    return nSlash == 0 || nSlash == std::string::npos ? "/" : strPath.substr(0, nSlash);
}

std::string LeafOf(const std::string &strPath) { return strPath.substr(strPath.rfind('/') + 1); }

std::string JoinPath(const std::string &strDir, const std::string &strName) {
    return strDir == "/" ? "/" + strName : strDir + "/" + strName;
}

// The key of a path in this mount's tables: the path folded as the player folds
// names, so every spelling that reaches one entry reaches one stage, one copy and
// one inode number.
std::string KeyOf(const std::string &strPath) { return FoldCase(strPath); }

// Whether key lies inside the directory whose key is strDir.
bool Inside(const std::string &strKey, const std::string &strDir) {
    if (strDir == "/") return strKey.size() > 1;
    return strKey.size() > strDir.size() && strKey[strDir.size()] == '/' && strKey.compare(0, strDir.size(), strDir) == 0;
}

// The inode number of a path: the same for every spelling of one entry.
ino_t InodeOf(const std::string &strPath) {
    if (strPath == "/") return 1;
    unsigned long long qwHash = 1469598103934665603ull;
    for (char c : KeyOf(strPath)) qwHash = (qwHash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    return static_cast<ino_t>(qwHash < 2 ? qwHash + 2 : qwHash);
}

// The temporary names of a rename over a file or across directories (see
// OpRename): ".qmx560-rename-XXXX.new" holds a copy of a source on its way into
// another directory, ".qmx560-rename-XXXX.old.NAME" the file NAME moved out of the
// way of the one taking its name. No other name starts so: the mount refuses it
// to programs, and finds what a mount ended in the middle of a rename left.
constexpr char kTempPrefix[] = ".qmx560-rename-";
constexpr size_t kTempPrefixSize = sizeof kTempPrefix - 1;
constexpr char kTempNew[] = ".new";
constexpr char kTempOld[] = ".old.";

bool IsTempName(const std::string &strName) {
    return strName.size() > kTempPrefixSize && FoldCase(strName.substr(0, kTempPrefixSize)) == kTempPrefix;
}

// A temporary name's kind: 'n' (a copy on its way), 'o' (a file moved away, its
// old name in *lpstrName) or 0 (not of the forms the mount makes).
char TempKind(const std::string &strName, std::string *lpstrName) {
    if (!IsTempName(strName) || strName.size() < kTempPrefixSize + 4) return 0;
    for (size_t n = kTempPrefixSize; n < kTempPrefixSize + 4; ++n)
        if (!std::isxdigit(static_cast<unsigned char>(strName[n]))) return 0;
    std::string strRest = FoldCase(strName.substr(kTempPrefixSize + 4));
    if (strRest == kTempNew) return 'n';
    if (strRest.size() > sizeof kTempOld - 1 && strRest.compare(0, sizeof kTempOld - 1, kTempOld) == 0) {
        *lpstrName = strName.substr(kTempPrefixSize + 4 + sizeof kTempOld - 1);
        return 'o';
    }
    return 0;
}

// bLongNames: the firmware keeps long names; one that keeps short names only would
// store another name than the one asked for, under which the file is not found.
void CheckName(const std::string &strName, bool bLongNames) {
    const NameFault fault = CheckEntryName(strName, bLongNames);
    if (fault == NameFault::kNotAName || fault == NameFault::kCannotHold) throw Errno{EINVAL};
    if (fault == NameFault::kTooLong) throw Errno{ENAMETOOLONG};
    if (IsTempName(strName)) throw Errno{EINVAL};
    if (fault == NameFault::kNotShortName) throw Errno{EINVAL};
    if (fault == NameFault::kShortNameTooLong) throw Errno{ENAMETOOLONG};
}

// Tells the kernel that what it keeps of some paths is out of date (an entry went,
// changed or moved), from a thread of its own: the kernel may wait for an operation
// of the same directory or file while it takes the news. Every path is given as
// the kernel was shown it (each spelling is a name of its own there): its
// attributes and pages go, and for an entry of the root its name too, so a name
// that went is not shown from the kernel's memory. Elsewhere a stale name reaches
// this mount again, whose answer is current.
class Notifier {
public:
    Notifier(struct fuse *lpFuse, struct fuse_session *lpSession)
        : m_lpFuse(lpFuse), m_lpSession(lpSession), m_thread([this] { Loop(); }) {}
    Notifier(const Notifier &) = delete;
    Notifier &operator=(const Notifier &) = delete;

    void Post(const std::string &strPath) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_bStop) return;
        m_paths.push_back(strPath);
        ++m_qwPosted;
        m_wake.notify_all();
    }
    // Waits (at most a moment) until the kernel has taken what was posted.
    void Drain() {
        std::unique_lock<std::mutex> lock(m_mutex);
        const unsigned long long qwWanted = m_qwPosted;
        m_done.wait_for(lock, std::chrono::seconds(2), [&] { return m_bStop || m_qwDone >= qwWanted; });
    }
    // Ends the thread; false when it is held in the kernel (the mount's end frees it).
    bool Stop() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_bStop = true;
            m_wake.notify_all();
        }
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_done.wait_for(lock, std::chrono::seconds(2), [&] { return m_bEnded; })) {
            lock.unlock();
            m_thread.detach();
            return false;
        }
        lock.unlock();
        m_thread.join();
        return true;
    }

private:
    void Loop() {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, nullptr);
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [&] { return m_bStop || !m_paths.empty(); });
            if (m_bStop) break;
            std::string strPath = std::move(m_paths.front());
            m_paths.pop_front();
            lock.unlock();
            fuse_invalidate_path(m_lpFuse, strPath.c_str());
            if (ParentOf(strPath) == "/" && strPath != "/") {
                std::string strLeaf = LeafOf(strPath);
                fuse_lowlevel_notify_inval_entry(m_lpSession, FUSE_ROOT_ID, strLeaf.c_str(), strLeaf.size());
            }
            lock.lock();
            ++m_qwDone;
            m_done.notify_all();
        }
        m_bEnded = true;
        m_done.notify_all();
    }

    struct fuse *m_lpFuse;
    struct fuse_session *m_lpSession;
    std::mutex m_mutex;
    std::condition_variable m_wake, m_done;
    std::deque<std::string> m_paths;
    unsigned long long m_qwPosted = 0, m_qwDone = 0;
    bool m_bStop = false, m_bEnded = false;
    std::thread m_thread;
};

Notifier *g_lpNotifier = nullptr;

// The one thread that calls the library. The FUSE threads hand it every operation
// that reaches the player or this mount's tables and wait for the result, so the
// calls are serialised; reads and writes of open files go to their host files on
// the FUSE threads directly, and a file being received is served while it arrives.
class LibraryThread {
public:
    LibraryThread() : m_thread([this] { Loop(); }) {}
    ~LibraryThread() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_bStop = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
    LibraryThread(const LibraryThread &) = delete;
    LibraryThread &operator=(const LibraryThread &) = delete;

    // Queues a job to run after those already waiting.
    void Post(std::function<void()> job) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_jobs.push_back(std::move(job));
        }
        m_wake.notify_all();
    }
    // Runs a job on the thread and returns its result.
    int Call(const std::function<int()> &job) {
        int nResult = 0;
        bool bDone = false;
        Post([&] {
            try {
                nResult = job();
            } catch (...) {  // the operations' guard has caught what it knows
                nResult = -EIO;
            }
            std::lock_guard<std::mutex> lock(m_mutex);
            bDone = true;
            m_done.notify_all();
        });
        std::unique_lock<std::mutex> lock(m_mutex);
        m_done.wait(lock, [&] { return bDone; });
        return nResult;
    }

private:
    void Loop() {
        // Signals (Ctrl-C, the unmount) are the FUSE loop's.
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, nullptr);
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_wake.wait(lock, [&] { return m_bStop || !m_jobs.empty(); });
                if (m_jobs.empty()) return;  // stopped, and every job done
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
            }
            try {
                job();
            } catch (...) {  // a receive's guard has caught what it knows; the thread goes on
            }
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake, m_done;
    std::deque<std::function<void()>> m_jobs;
    bool m_bStop = false;
    std::thread m_thread;
};

LibraryThread *g_lpLibrary = nullptr;

// Runs an operation's work on the library's thread.
template <class F>
int OnLibrary(F f) {
    return g_lpLibrary->Call(std::function<int()>(f));
}

// A written file on its way to the player: the stage holds the user's data until
// it is sent whole, or until the last close after a send that failed.
struct Stage {
    std::string strPath;  // where it goes, as first spelled (it follows renames)
    std::string strFile;
    int fd = -1;
    int nRefs = 0;
    std::atomic<bool> bDirty{false};  // writes, on the FUSE threads, set it too
    // The errno of a write into the stage that failed (on the FUSE threads): the
    // stage is not what the program wrote, and nothing of it is sent.
    std::atomic<int> nWriteErr{0};
    bool bOnPlayer = false;  // a file of the name is on the player: the send replaces it
    int nFailed = 0;         // the errno of the last send, 0 when none failed
    bool bGone = false;      // its name was removed while it was open: it sends nothing
    // A modification time set while the data waits (FAT date 0: none), given to the
    // player after the send, unless a write came after it; tSet: the stage file's time then.
    unsigned short wSetDate = 0, wSetTime = 0;
    time_t tSet = 0;

    // What the program sees at the stage's name: its data (true), or the player's
    // file or nothing (false: it holds nothing new, or what it holds is not sent).
    bool Shown() const { return nFailed == 0 && nWriteErr == 0 && (bDirty || !bOnPlayer); }
    void WriteFailed(int nErr) {
        int nNone = 0;
        nWriteErr.compare_exchange_strong(nNone, nErr);
    }
};

// A copy of a player's file for reading: a host file the library receives into
// while its readers wait for the parts they ask for. The last owner (the cache or
// a reader) closes and removes it.
class Copy {
public:
    Copy(std::string strFile, unsigned int dwSize) : m_strFile(std::move(strFile)), m_dwSize(dwSize) {
        m_fd = open(m_strFile.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (m_fd < 0) throw Errno{errno};
        if (dwSize == 0) m_bDone = true;  // nothing to receive
    }
    ~Copy() {
        close(m_fd);
        unlink(m_strFile.c_str());
    }
    Copy(const Copy &) = delete;
    Copy &operator=(const Copy &) = delete;

    const std::string &File() const { return m_strFile; }
    int Fd() const { return m_fd; }
    unsigned int Size() const { return m_dwSize; }

    // Waits until the file's first qwEnd bytes (at most its size) have arrived or
    // the receive ended: 0, or the errno of a receive that failed.
    int WaitFor(unsigned long long qwEnd) {
        if (qwEnd > m_dwSize) qwEnd = m_dwSize;
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            if (m_bDone) return m_nErr;
            struct stat st {};
            if (fstat(m_fd, &st) == 0 && static_cast<unsigned long long>(st.st_size) >= qwEnd) return 0;
            // Woken as the data arrives; the time-out is only a backstop.
            m_arrived.wait_for(lock, std::chrono::milliseconds(50));
        }
    }
    // On the library's thread: more has arrived; the receive ended (nErr 0: whole).
    void Arrived() { m_arrived.notify_all(); }
    void Finish(int nErr) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_bDone = true;
            m_nErr = nErr;
        }
        m_arrived.notify_all();
    }
    bool Done() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_bDone;
    }
    bool Failed() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_bDone && m_nErr != 0;
    }

    // The player's time of the file, for fstat by its readers on the FUSE threads.
    std::atomic<time_t> tTime{0};

    // Open handles: counted up on the library's thread when a reader opens, down on
    // the FUSE thread at its close, so a receive running for nobody sees it at once.
    std::atomic<int> nReaders{0};

private:
    std::string m_strFile;
    unsigned int m_dwSize;
    int m_fd = -1;
    std::mutex m_mutex;
    std::condition_variable m_arrived;
    bool m_bDone = false;
    int m_nErr = 0;
};

// A player's file in the read cache, with the entry it was received for.
struct Cached {
    std::shared_ptr<Copy> lpCopy;
    unsigned short wDate = 0, wTime = 0;
    unsigned long long qwTick = 0;
};

// An open file: FUSE keeps its address as the file handle.
struct Handle {
    std::string strPath;           // as opened, for reports
    Stage *lpStage = nullptr;      // open for writing: the stage
    std::shared_ptr<Copy> lpCopy;  // open for reading: the copy
    int fd = -1;
    int fdOwn = -1;  // opened for appending: its own descriptor of the stage, whose writes go to the end
    ~Handle() {
        if (fdOwn >= 0) close(fdOwn);
    }
};

Handle *HandleOf(const struct fuse_file_info *fi) { return reinterpret_cast<Handle *>(fi->fh); }

// The path of an operation: FUSE gives none for an open file whose name went.
std::string PathOf(const char *lpszPath, const struct fuse_file_info *fi) {
    if (lpszPath != nullptr) return lpszPath;
    return fi != nullptr ? HandleOf(fi)->strPath : std::string();
}

class MountFs {
public:
    MountFs(Session &session, const MountSettings &settings) : m_session(session), m_settings(settings) {}
    ~MountFs() {
        for (auto &kv : m_stages) close(kv.second->fd);
        for (auto &lpStage : m_gone) close(lpStage->fd);
    }

    Session &m_session;
    MountSettings m_settings;
    std::unique_ptr<TempDir> m_temp;
    // Stages and received copies by key (KeyOf): one for every spelling of a name.
    std::map<std::string, std::unique_ptr<Stage>> m_stages;
    std::vector<std::unique_ptr<Stage>> m_gone;  // stages whose name went while they were open
    std::map<std::string, Cached> m_cache;
    Copy *m_lpArriving = nullptr;           // the copy being received
    // Handles the kernel has not released yet: an unmount with files open ends
    // without their release, and they go with the mount.
    std::unordered_set<Handle *> m_open;
    std::atomic<bool> m_bStopping{false};  // unmounted: receives still queued are not made
    struct fuse_session *m_lpFuse = nullptr;  // its end (an unmount, Ctrl-C) stops a receive too
    bool Ending() const { return m_bStopping || (m_lpFuse != nullptr && fuse_session_exited(m_lpFuse)); }
    unsigned long long m_qwTick = 0;
    unsigned long long m_qwFileSerial = 0;
    // The spellings of each key the kernel was shown, told when the entry changes.
    std::map<std::string, std::vector<std::string>> m_spellings;
    size_t m_nSpellings = 0;
    // Directories (by key) already looked through for what an ended rename left.
    std::unordered_set<std::string> m_checked;

    std::string NewHostFile() { return m_temp->Path() + "/f" + std::to_string(++m_qwFileSerial); }

    void Seen(const std::string &strPath) {
        std::vector<std::string> &spellings = m_spellings[KeyOf(strPath)];
        for (const std::string &strKnown : spellings)
            if (strKnown == strPath) return;
        if (spellings.size() >= 8) return;  // more spellings of one name than programs use
        if (++m_nSpellings > 200000) {
            // Past what a mount is asked for in a while: the oldest go untold (their
            // time in the kernel runs out within seconds).
            m_spellings.clear();
            m_nSpellings = 1;
            m_spellings[KeyOf(strPath)];
        }
        m_spellings[KeyOf(strPath)].push_back(strPath);
    }
    // The entry at path (and, for a directory, everything under it) changed or went:
    // the kernel is told for each spelling it was shown.
    void Changed(const std::string &strPath, bool bTree = false) {
        std::string strKey = KeyOf(strPath);
        auto tell = [&](std::map<std::string, std::vector<std::string>>::iterator it) {
            for (const std::string &strSpelling : it->second) g_lpNotifier->Post(strSpelling);
            m_nSpellings -= it->second.size();
            return m_spellings.erase(it);
        };
        auto it = m_spellings.find(strKey);
        if (it != m_spellings.end()) tell(it);
        if (!bTree) return;
        std::string strPrefix = strKey == "/" ? "/" : strKey + "/";
        for (it = m_spellings.lower_bound(strPrefix); it != m_spellings.end() && it->first.compare(0, strPrefix.size(), strPrefix) == 0;)
            it = tell(it);
    }

    void Log(const std::string &strText) {
        if (m_settings.bForeground) std::fprintf(stderr, "qmx560 mount: %s\n", Printable(strText).c_str());
    }

    // Finds path on the player; false when it is not there. The root is a directory.
    // A directory's listing that came incomplete proves no name missing (EIO).
    bool Find(const std::string &strPath, Found *lpFound) {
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

    // Finds path in a fresh listing: a call that hands the player an entry back
    // (rename, a new time) needs the player's own record, not the one this mount
    // made up for a file it sent.
    bool FindFresh(const std::string &strPath, Found *lpFound) {
        std::string strLeaf = m_session.EnterParent(strPath);
        m_session.List();
        return m_session.Lookup(strLeaf, lpFound, true);
    }

    // The stage of a key, or null.
    Stage *StageOf(const std::string &strKey) {
        auto it = m_stages.find(strKey);
        return it == m_stages.end() ? nullptr : it->second.get();
    }

    // What every entry shows: this mount's owner, the player keeps none; whole-file
    // transfers, so programs are told to move 1 MiB at a time.
    static void EntryStat(const std::string &strPath, bool bDirectory, off_t nSize, time_t tTime, struct stat *st) {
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

    void FillStat(const std::string &strPath, const Found &found, struct stat *st) {
        EntryStat(strPath, found.bDirectory, found.entry.dwFileSize, FatTime(found.entry.wWrtDate, found.entry.wWrtTime),
                  st);
    }

    void StageStat(const std::string &strPath, const Stage &stage, struct stat *st) {
        struct stat host {};
        fstat(stage.fd, &host);
        EntryStat(strPath, false, host.st_size, host.st_mtime, st);
    }

    // The player's size and free space; false when it does not say.
    bool Space(MediumSize *lpSize) {
        QMX560_MEDIUMINFO info{};
        Session::ClearError();
        if (!QMX560_GetMediumInfo(m_session.Handle(), m_session.Target(), &info)) return false;
        return ParseMediumInfo(info, "MSU"[m_session.Target()], lpSize);
    }

    // A copy's readers keep it; the next open receives the file again.
    void DropCached(const std::string &strPath) { m_cache.erase(KeyOf(strPath)); }
    void DropAllCached() { m_cache.clear(); }

    // Keeps the received files within the cache limit, the least recently used
    // going first (files open for reading or arriving stay).
    void TrimCache(unsigned long long qwComing) {
        for (;;) {
            unsigned long long qwTotal = qwComing;
            auto oldest = m_cache.end();
            for (auto it = m_cache.begin(); it != m_cache.end(); ++it) {
                qwTotal += it->second.lpCopy->Size();
                if (it->second.lpCopy->nReaders == 0 && it->second.lpCopy->Done() &&
                    (oldest == m_cache.end() || it->second.qwTick < oldest->second.qwTick))
                    oldest = it;
            }
            if (qwTotal <= m_settings.qwCacheLimit || oldest == m_cache.end()) return;
            m_cache.erase(oldest);
        }
    }

    // Receives the player's file into a new host file (the file's directory entered).
    void Receive(const std::string &strPath, const std::string &strFile) {
        std::string strLeaf = m_session.EnterParent(strPath);
        GetFile(m_session, strLeaf, strFile, GetOptions{false, true});
    }

    // The copy of path for a reader: the cached one when it holds the entry's data,
    // else a new one, received next on this thread while its readers read.
    std::shared_ptr<Copy> OpenCopy(const std::string &strPath, const Found &found) {
        const std::string strKey = KeyOf(strPath);
        auto it = m_cache.find(strKey);
        if (it != m_cache.end() && it->second.lpCopy->Size() == found.entry.dwFileSize &&
            it->second.wDate == found.entry.wWrtDate && it->second.wTime == found.entry.wWrtTime &&
            !it->second.lpCopy->Failed()) {
            it->second.qwTick = ++m_qwTick;
            return it->second.lpCopy;
        }
        DropCached(strPath);
        TrimCache(found.entry.dwFileSize);
        auto lpCopy = std::make_shared<Copy>(NewHostFile(), found.entry.dwFileSize);
        lpCopy->tTime = FatTime(found.entry.wWrtDate, found.entry.wWrtTime);
        m_cache[strKey] = Cached{lpCopy, found.entry.wWrtDate, found.entry.wWrtTime, ++m_qwTick};
        if (!lpCopy->Done()) g_lpLibrary->Post([this, strPath, lpCopy, found] { ReceiveCopy(strPath, lpCopy, found); });
        return lpCopy;
    }

    // Receives a copy opened for reading, unless nobody reads it any more or the
    // file changed since; a copy that failed leaves the cache (the next open tries again).
    void ReceiveCopy(const std::string &strPath, const std::shared_ptr<Copy> &lpCopy, const Found &opened) {
        const std::string strKey = KeyOf(strPath);
        int nErr = Guard("get", strPath, [&] {
            if (Ending() || lpCopy->nReaders == 0) return -EINTR;
            // The entry it was opened for, or the time set on it since (same bytes).
            unsigned short wDate = opened.entry.wWrtDate, wTime = opened.entry.wWrtTime;
            auto kept = m_cache.find(strKey);
            if (kept != m_cache.end() && kept->second.lpCopy == lpCopy) {
                wDate = kept->second.wDate;
                wTime = kept->second.wTime;
            }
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
        auto it = m_cache.find(strKey);
        if (nErr != 0 && it != m_cache.end() && it->second.lpCopy == lpCopy) m_cache.erase(it);
    }

    // On the library's thread, as a receive moves on: its readers are woken; true
    // stops it when none is left or the mount ends.
    bool TransferMoved() {
        if (m_lpArriving == nullptr) return false;
        m_lpArriving->Arrived();
        return m_lpArriving->nReaders == 0 || Ending();
    }

    // A stage for path, made on first use: empty, or holding the player's file.
    // bNew: the file may be made (a create; or an open of a name the kernel still
    // knows while it went from the player: the program meant a file of that name).
    Stage &OpenStage(const std::string &strPath, bool bEmpty, bool bNew) {
        auto it = m_stages.find(KeyOf(strPath));
        if (it != m_stages.end()) {
            Stage &stage = *it->second;
            ++stage.nRefs;
            // A stage whose send failed is opened afresh: it is written and sent again.
            stage.nFailed = 0;
            if (bEmpty && ftruncate(stage.fd, 0) == 0) {
                stage.bDirty = true;
                stage.nWriteErr = 0;  // what failed to go in is gone with the rest
            }
            return stage;
        }
        Found found;
        bool bThere = Find(strPath, &found);
        if (bThere && found.bDirectory) throw Errno{EISDIR};
        if (!bThere && !bNew) throw Errno{ENOENT};
        if (!bThere) CheckNewName(strPath);
        auto stage = std::make_unique<Stage>();
        stage->strPath = strPath;
        stage->strFile = NewHostFile();
        stage->bOnPlayer = bThere;
        if (bThere && !bEmpty) Receive(strPath, stage->strFile);
        stage->fd = open(stage->strFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (stage->fd < 0) {
            int nErr = errno;
            unlink(stage->strFile.c_str());
            throw Errno{nErr};
        }
        if (bEmpty && ftruncate(stage->fd, 0) != 0) {
            int nErr = errno;
            close(stage->fd);
            unlink(stage->strFile.c_str());
            throw Errno{nErr};
        }
        // A new or emptied file is sent at its close even when nothing is written.
        stage->bDirty = bEmpty || !bThere;
        stage->nRefs = 1;
        return *(m_stages[KeyOf(strPath)] = std::move(stage));
    }

    // A name about to be made in path's directory (or given to entry lpRenamed of
    // it): one the player can hold and keeps as given, and no other entry's short
    // name, which the player refuses (EEXIST, naming that entry in the foreground).
    void CheckNewName(const std::string &strPath, const Found *lpRenamed = nullptr) {
        const std::string strLeaf = LeafOf(strPath);
        CheckName(strLeaf, m_session.HasLongNames());
        m_session.EnterParent(strPath);
        m_session.CheckNewName(strLeaf, strPath, lpRenamed);
    }

    // Sends a stage whole; on a failure the player keeps no part of it (the send's
    // clean-up) and the stage keeps the data. A file that is there keeps the name
    // the player shows (a write through another spelling does not rename it).
    void Send(Stage &stage) {
        if (!stage.bDirty) return;
        const std::string strPath = stage.strPath;
        struct stat host {};
        if (fstat(stage.fd, &host) != 0) throw Errno{errno};
        MediumSize size;
        if (Space(&size) && static_cast<unsigned long long>(host.st_size) > size.qwFree) throw Errno{ENOSPC};
        std::string strLeaf = m_session.EnterParent(strPath);
        Found found;
        bool bThere = m_session.Lookup(strLeaf, &found, true);
        if (bThere && found.bDirectory) throw Errno{EISDIR};
        if (!bThere && !m_session.CachedList().Complete()) throw Errno{EIO};
        const std::string strName = bThere ? DisplayName(found.entry) : strLeaf;
        Session::ClearError();
        PutFile(m_session, stage.strFile, strName, bThere, strPath, true);
        stage.bDirty = false;
        stage.bOnPlayer = true;
        DropCached(strPath);
        Changed(strPath);
        const unsigned short wDate = host.st_mtime == stage.tSet ? stage.wSetDate : 0, wTime = stage.wSetTime;
        stage.wSetDate = 0;
        if (wDate != 0) SetPlayerTime(strPath, wDate, wTime);
    }

    // Gives the file or directory at path on the player a modification time: it is
    // renamed to its own name with its fresh entry carrying the FAT date and time
    // (from firmware 1.3 a rename hands the player the entry, whose times it keeps).
    void SetPlayerTime(const std::string &strPath, unsigned short wDate, unsigned short wTime) {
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
        auto cached = m_cache.find(KeyOf(strPath));
        if (cached != m_cache.end() && cached->second.lpCopy->Size() == old.dwFileSize && cached->second.wDate == old.wWrtDate &&
            cached->second.wTime == old.wWrtTime) {
            cached->second.wDate = wDate;
            cached->second.wTime = wTime;
            cached->second.lpCopy->tTime = FatTime(wDate, wTime);
        }
    }

    // Sends the stage if it changed; the errno of a failure, 0 on success. A stage a
    // write failed to go into sends nothing: the player's file stays as it was.
    int Flush(Stage &stage) {
        if (stage.bGone) return stage.nWriteErr;
        if (stage.nWriteErr != 0) {
            if (stage.nFailed == 0) Changed(stage.strPath);
            stage.nFailed = stage.nWriteErr;
            return stage.nFailed;
        }
        if (!stage.bDirty) return 0;
        int nErr = -Guard("send", stage.strPath, [&] {
            Send(stage);
            return 0;
        });
        stage.nFailed = nErr;
        // The name shows the player's file again, or nothing.
        if (nErr != 0) Changed(stage.strPath);
        return nErr;
    }

    void ReleaseStage(Stage *lpStage) {
        if (--lpStage->nRefs > 0) return;
        close(lpStage->fd);
        unlink(lpStage->strFile.c_str());
        if (lpStage->bGone) {
            for (auto it = m_gone.begin(); it != m_gone.end(); ++it)
                if (it->get() == lpStage) {
                    m_gone.erase(it);
                    return;
                }
            return;
        }
        m_stages.erase(KeyOf(lpStage->strPath));
    }

    // The name of a stage went (unlink, or a file renamed over it): its open handles
    // keep the data, and nothing is sent.
    void DropStage(const std::string &strKey) {
        auto it = m_stages.find(strKey);
        if (it == m_stages.end()) return;
        it->second->bGone = true;
        m_gone.push_back(std::move(it->second));
        m_stages.erase(it);
    }

    // The stages at and under strFrom (keys) now live at strTo, spelled as strToPath.
    void MoveStages(const std::string &strFromPath, const std::string &strToPath) {
        const std::string strFrom = KeyOf(strFromPath);
        std::vector<std::unique_ptr<Stage>> moved;
        for (auto it = m_stages.begin(); it != m_stages.end();) {
            if (it->first == strFrom || Inside(it->first, strFrom)) {
                it->second->strPath = strToPath + it->second->strPath.substr(strFromPath.size());
                moved.push_back(std::move(it->second));
                it = m_stages.erase(it);
            } else {
                ++it;
            }
        }
        for (auto &lpStage : moved) {
            std::string strKey = KeyOf(lpStage->strPath);
            m_stages[strKey] = std::move(lpStage);
        }
    }

    // ---- renames on the player, in the current directory ----------------------

    // Renames entry strOld of the current directory to strNew (found afresh: the
    // call hands the player its own record back).
    void RenameHere(const std::string &strOld, const std::string &strNew, const std::string &strShown) {
        m_session.List();
        Found found;
        m_session.Lookup(strOld, &found);
        m_session.Rename(found, strNew, "rename " + strShown);
    }

    void DeleteHere(const std::string &strName, const std::string &strShown) {
        Found found;
        m_session.Lookup(strName, &found);
        m_session.DeleteFile(found, strShown);
    }

    // A name of the current directory for a temporary entry: free, of the form the
    // mount makes (on firmware that keeps short names only, a short one, which the
    // mount does not take for its own).
    std::string TempName(const std::string &strOldName) {
        for (int nTry = 0; nTry < 64; ++nTry) {
            char szTag[8];
            std::snprintf(szTag, sizeof szTag, "%04x",
                          static_cast<unsigned int>((m_qwFileSerial++ * 2654435761u + getpid() + time(nullptr)) & 0xFFFF));
            std::string strName;
            if (!m_session.HasLongNames())
                strName = std::string("QMX") + szTag + "~.OLD";
            else if (strOldName.empty())
                strName = kTempPrefix + std::string(szTag) + kTempNew;
            else
                strName = kTempPrefix + std::string(szTag) + kTempOld + strOldName;
            if (strName.size() > 255) throw Errno{ENAMETOOLONG};
            Found found;
            if (!m_session.Lookup(strName, &found, true)) return strName;
        }
        throw Errno{EEXIST};
    }

    // In the current directory: file strSource takes the name strNew of file
    // strTarget. The target moves out of the way first and goes last, so at every
    // moment both files are whole on the player; a failure puts the target back.
    // A mount ended in the middle leaves at most the target under its temporary name
    // (with the source still under its own, or under the new name): CheckLeftovers
    // puts it back or removes it.
    void ReplaceHere(const std::string &strDir, const std::string &strSource, const std::string &strTarget,
                     const std::string &strNew) {
        const std::string strAway = TempName(strTarget);
        RenameHere(strTarget, strAway, JoinPath(strDir, strTarget));
        try {
            RenameHere(strSource, strNew, JoinPath(strDir, strSource));
        } catch (...) {
            try {
                RenameHere(strAway, strTarget, JoinPath(strDir, strAway));
            } catch (const Failure &) {
                Log(JoinPath(strDir, strTarget) + " is left as " + JoinPath(strDir, strAway));
            }
            throw;
        }
        try {
            DeleteHere(strAway, JoinPath(strDir, strAway));
        } catch (const Failure &failure) {
            // The rename is done; the old file waits under its temporary name.
            Log(failure.Message() + " (the replaced file is left as " + JoinPath(strDir, strAway) + ")");
            m_checked.erase(KeyOf(strDir));
        }
    }

    // A file moved into another directory, over strTarget there when given: a copy
    // goes in under a temporary name, is read back and compared, takes the name
    // (ReplaceHere), and only then does the source go. A mount ended in the middle
    // leaves the source whole and at most the copy under its temporary name, which
    // CheckLeftovers removes (or the moved file and the source both).
    void MoveAcross(const std::string &strFrom, const Found &source, const std::string &strTo,
                    const std::string &strTarget) {
        const std::string strToDir = ParentOf(strTo), strName = LeafOf(strTo);
        const std::string strSourceName = DisplayName(source.entry);
        MediumSize size;
        if (Space(&size) && source.entry.dwFileSize > size.qwFree) throw Errno{ENOSPC};
        struct HostFiles {
            std::string strCopy, strBack;
            ~HostFiles() {
                unlink(strCopy.c_str());
                unlink(strBack.c_str());
            }
        } files{NewHostFile(), NewHostFile()};
        m_session.EnterParent(strFrom);
        GetFile(m_session, strSourceName, files.strCopy, GetOptions{false, true});
        m_session.EnterParent(strToDir == "/" ? "/" : strToDir + "/");
        const std::string strCopyName = TempName("");
        PutFile(m_session, files.strCopy, strCopyName, false, strFrom, true);
        try {
            m_session.List();
            GetFile(m_session, strCopyName, files.strBack, GetOptions{false, true});
            if (!SameLocalContents(files.strCopy, files.strBack)) throw Errno{EIO};
            if (strTarget.empty())
                RenameHere(strCopyName, strName, strTo);
            else
                ReplaceHere(strToDir, strCopyName, strTarget, strName);
        } catch (...) {
            try {
                m_session.EnterParent(strToDir == "/" ? "/" : strToDir + "/");
                m_session.List();
                DeleteHere(strCopyName, JoinPath(strToDir, strCopyName));
            } catch (const Failure &) {
                Log("the copy of " + strFrom + " is left as " + JoinPath(strToDir, strCopyName));
            }
            throw;
        }
        // Only now the source goes, found afresh and by its size.
        try {
            m_session.EnterParent(strFrom);
            m_session.List();
            Found again;
            m_session.Lookup(strSourceName, &again);
            if (again.bDirectory || again.entry.dwFileSize != source.entry.dwFileSize) throw Errno{EIO};
            m_session.DeleteFile(again, strFrom);
        } catch (...) {
            Log(strFrom + " was moved to " + strTo + " and is still in its own folder too");
            throw;
        }
    }

    // What a mount ended in the middle of a rename left in a directory, looked for
    // once per directory before any name of it is used: a copy on its way goes (its
    // source is still there), a file moved out of the way goes when a file took its
    // name, and takes its name back otherwise. A listing that came incomplete proves
    // nothing: it is looked at again next time.
    void CheckLeftovers(const std::string &strDir) {
        const std::string strKey = KeyOf(strDir);
        if (m_checked.count(strKey) != 0 || !m_session.HasLongNames()) return;
        m_session.EnterParent(strDir == "/" ? "/" : strDir + "/");
        const Listing &listing = m_session.CachedList();
        if (!listing.Complete()) return;
        m_checked.insert(strKey);
        std::vector<std::string> left;
        for (const QMX560_ENTRY &entry : listing.files)
            if (entry.szLongFileName[0] == '.' && IsTempName(DisplayName(entry))) left.push_back(DisplayName(entry));
        for (const std::string &strName : left) {
            std::string strOld;
            char cKind = TempKind(strName, &strOld);
            if (cKind == 0) continue;
            try {
                m_session.EnterParent(strDir == "/" ? "/" : strDir + "/");
                Found found;
                if (cKind == 'n' || m_session.Lookup(strOld, &found, true)) {
                    DeleteHere(strName, JoinPath(strDir, strName));
                    Log("removed " + JoinPath(strDir, strName) + ", left by a rename that did not finish");
                } else {
                    RenameHere(strName, strOld, JoinPath(strDir, strName));
                    Log("put back " + JoinPath(strDir, strOld) + ", moved away by a rename that did not finish");
                }
            } catch (const Failure &failure) {
                Log(failure.Message());
            }
        }
    }

    template <class F>
    int Guard(const char *lpszWhat, const std::string &strPath, F f) {
        Session::ClearError();
        try {
            return f();
        } catch (const Errno &e) {
            return -e.n;
        } catch (const Failure &failure) {
            int nErr = failure.Errno();
            if (m_settings.bForeground)
                std::fprintf(stderr, "qmx560 mount: %s %s: %s\n", lpszWhat, Printable(strPath).c_str(),
                             Printable(failure.Message()).c_str());
            return -nErr;
        } catch (const std::bad_alloc &) {
            return -ENOMEM;
        }
    }
};

MountFs *g_fs = nullptr;

int OpGetattr(const char *lpszPath, struct stat *st, struct fuse_file_info *fi) {
    // fstat of a file open for reading: its copy knows, also while the library's
    // thread is busy receiving it.
    std::string strPath = PathOf(lpszPath, fi);
    if (fi != nullptr && HandleOf(fi)->lpCopy) {
        const Copy &copy = *HandleOf(fi)->lpCopy;
        MountFs::EntryStat(strPath, false, copy.Size(), copy.tTime, st);
        return 0;
    }
    return OnLibrary([&] {
        return g_fs->Guard("getattr", strPath, [&] {
            if (fi != nullptr && HandleOf(fi)->lpStage != nullptr && HandleOf(fi)->lpStage->bGone) {
                g_fs->StageStat(strPath, *HandleOf(fi)->lpStage, st);
                return 0;
            }
            g_fs->Seen(strPath);
            Stage *lpStage = g_fs->StageOf(KeyOf(strPath));
            if (lpStage != nullptr && lpStage->Shown()) {
                g_fs->StageStat(strPath, *lpStage, st);
                return 0;
            }
            Found found;
            if (!g_fs->Find(strPath, &found)) return -ENOENT;
            g_fs->FillStat(strPath, found, st);
            return 0;
        });
    });
}

// Each entry goes with its position, so the kernel can ask for the rest of a big
// directory where the last part ended, and with its attributes, which the kernel
// keeps with the name (readdirplus): `ls -l` then needs no look-up per entry. The
// positions count the listing the session keeps: ".", "..", the directories, the
// files, then the files made here and not yet sent. A listing that came
// incomplete is no listing of the directory: EIO, never a part of it.
int OpReaddir(const char *lpszPath, void *lpBuffer, fuse_fill_dir_t fill, off_t nOffset, struct fuse_file_info *,
              enum fuse_readdir_flags) {
    std::string strPath = lpszPath;
    return OnLibrary([&] {
        return g_fs->Guard("readdir", strPath, [&] {
            Found self;
            if (!g_fs->Find(strPath, &self)) return -ENOENT;
            if (!self.bDirectory) return -ENOTDIR;
            g_fs->CheckLeftovers(strPath);
            g_fs->m_session.EnterParent(strPath == "/" ? "/" : strPath + "/");
            const Listing &listing = g_fs->m_session.CachedList();
            if (!listing.Complete()) return -EIO;
            off_t nNext = 0;
            // False once the kernel's buffer is full.
            auto add = [&](const char *lpszName, const struct stat *lpStat) {
                if (++nNext <= nOffset) return true;
                return fill(lpBuffer, lpszName, lpStat, nNext,
                            lpStat != nullptr ? FUSE_FILL_DIR_PLUS : static_cast<fuse_fill_dir_flags>(0)) == 0;
            };
            if (!add(".", nullptr) || !add("..", nullptr)) return 0;
            const std::string strDirKey = KeyOf(strPath);
            struct stat st {};
            for (const auto *lpList : {&listing.directories, &listing.files}) {
                for (const QMX560_ENTRY &entry : *lpList) {
                    std::string strName = DisplayName(entry);
                    if (strName == "." || strName == ".." || strName.empty() || strName.find('/') != std::string::npos)
                        continue;
                    if (nNext + 1 <= nOffset) {
                        ++nNext;
                        continue;
                    }
                    Found found;
                    found.bDirectory = lpList == &listing.directories;
                    found.entry = entry;
                    const std::string strEntry = JoinPath(strPath, strName);
                    Stage *lpStage = g_fs->m_stages.empty() ? nullptr : g_fs->StageOf(KeyOf(strEntry));
                    if (lpStage != nullptr && lpStage->Shown())
                        g_fs->StageStat(strEntry, *lpStage, &st);
                    else
                        g_fs->FillStat(strEntry, found, &st);
                    g_fs->Seen(strEntry);
                    if (!add(strName.c_str(), &st)) return 0;
                }
            }
            for (auto &kv : g_fs->m_stages) {
                if (kv.second->bOnPlayer || !kv.second->Shown() || ParentOf(kv.first) != strDirKey) continue;
                const std::string strEntry = JoinPath(strPath, LeafOf(kv.second->strPath));
                g_fs->StageStat(strEntry, *kv.second, &st);
                g_fs->Seen(strEntry);
                if (!add(LeafOf(kv.second->strPath).c_str(), &st)) return 0;
            }
            return 0;
        });
    });
}

// The handle of a stage: appends go to the stage's end whatever offset the kernel
// gives (each spelling of a name is a file of its own to the kernel, whose idea of
// the size may be behind the other's writes).
int StageHandle(Handle *lpHandle, Stage &stage, int nFlags) {
    lpHandle->lpStage = &stage;
    lpHandle->fd = stage.fd;
    if (nFlags & O_APPEND) {
        lpHandle->fdOwn = open(stage.strFile.c_str(), O_RDWR | O_APPEND | O_CLOEXEC);
        if (lpHandle->fdOwn < 0) return -errno;
        lpHandle->fd = lpHandle->fdOwn;
    }
    return 0;
}

// Opening for reading hands out the file's copy at once, before it has arrived:
// reads wait for their part. Opening for writing stages the file; the writes go
// straight to the stage (no page cache of the mount's own in between).
int OpOpen(const char *lpszPath, struct fuse_file_info *fi) {
    std::string strPath = lpszPath;
    return OnLibrary([&] {
        return g_fs->Guard("open", strPath, [&] {
            auto handle = std::make_unique<Handle>();
            handle->strPath = strPath;
            // A reader of a name being written reads the stage, unless what it holds
            // failed to go in or to be sent: then the player's file (or none).
            Stage *lpStaged = g_fs->StageOf(KeyOf(strPath));
            if ((fi->flags & O_ACCMODE) == O_RDONLY &&
                (lpStaged == nullptr || lpStaged->nFailed != 0 || lpStaged->nWriteErr != 0)) {
                Found found;
                if (!g_fs->Find(strPath, &found)) return -ENOENT;
                if (found.bDirectory) return -EISDIR;
                handle->lpCopy = g_fs->OpenCopy(strPath, found);
                handle->fd = handle->lpCopy->Fd();
                ++handle->lpCopy->nReaders;
            } else {
                // The kernel opens a name it knows; one that went from the player
                // meanwhile is made anew for a writer, as a create would.
                Stage &stage = g_fs->OpenStage(strPath, (fi->flags & O_TRUNC) != 0, (fi->flags & O_ACCMODE) != O_RDONLY);
                if (int nErr = StageHandle(handle.get(), stage, fi->flags)) {
                    g_fs->ReleaseStage(&stage);
                    return nErr;
                }
                fi->direct_io = 1;
            }
            g_fs->Seen(strPath);
            g_fs->m_open.insert(handle.get());
            fi->fh = reinterpret_cast<uint64_t>(handle.release());
            return 0;
        });
    });
}

int OpCreate(const char *lpszPath, mode_t, struct fuse_file_info *fi) {
    std::string strPath = lpszPath;
    return OnLibrary([&] {
        return g_fs->Guard("create", strPath, [&] {
            Stage &stage = g_fs->OpenStage(strPath, true, true);
            auto handle = std::make_unique<Handle>();
            handle->strPath = strPath;
            if (int nErr = StageHandle(handle.get(), stage, fi->flags)) {
                g_fs->ReleaseStage(&stage);
                return nErr;
            }
            g_fs->Seen(strPath);
            g_fs->m_open.insert(handle.get());
            fi->fh = reinterpret_cast<uint64_t>(handle.release());
            fi->direct_io = 1;
            return 0;
        });
    });
}

// The part of a copy a read asks for, once it has arrived; 0 or the errno.
int Arrived(const Handle *lpHandle, off_t nOffset, size_t nSize) {
    if (!lpHandle->lpCopy) return 0;
    return lpHandle->lpCopy->WaitFor(static_cast<unsigned long long>(nOffset) + nSize);
}

int OpRead(const char *, char *lpBuffer, size_t nSize, off_t nOffset, struct fuse_file_info *fi) {
    const Handle *lpHandle = HandleOf(fi);
    if (int nErr = Arrived(lpHandle, nOffset, nSize)) return -nErr;
    ssize_t n = pread(lpHandle->fd, lpBuffer, nSize, nOffset);
    return n < 0 ? -errno : static_cast<int>(n);
}

// A write the stage could not take (a full or limited $TMPDIR) fails, and marks the
// stage: what it holds is not what the program wrote, and it is never sent.
int OpWrite(const char *, const char *lpBuffer, size_t nSize, off_t nOffset, struct fuse_file_info *fi) {
    const Handle *lpHandle = HandleOf(fi);
    if (lpHandle->lpStage == nullptr) return -EBADF;
    // The player holds files below 4 GiB.
    if (static_cast<unsigned long long>(nOffset) + nSize >= (1ull << 32)) return -EFBIG;
    ssize_t n = pwrite(lpHandle->fd, lpBuffer, nSize, nOffset);
    if (n < 0) {
        lpHandle->lpStage->WriteFailed(errno);
        return -errno;
    }
    lpHandle->lpStage->bDirty = true;
    return static_cast<int>(n);
}

// Reads and writes hand the kernel the host file itself, so the data is spliced
// between it and the FUSE device without a copy through this program.
int OpReadBuf(const char *, struct fuse_bufvec **lplpBuffer, size_t nSize, off_t nOffset, struct fuse_file_info *fi) {
    const Handle *lpHandle = HandleOf(fi);
    if (int nErr = Arrived(lpHandle, nOffset, nSize)) return -nErr;
    auto *lpVec = static_cast<struct fuse_bufvec *>(std::malloc(sizeof(struct fuse_bufvec)));
    if (lpVec == nullptr) return -ENOMEM;
    *lpVec = FUSE_BUFVEC_INIT(nSize);
    lpVec->buf[0].flags = static_cast<enum fuse_buf_flags>(FUSE_BUF_IS_FD | FUSE_BUF_FD_SEEK);
    lpVec->buf[0].fd = lpHandle->fd;
    lpVec->buf[0].pos = nOffset;
    *lplpBuffer = lpVec;
    return 0;
}

int OpWriteBuf(const char *, struct fuse_bufvec *lpBuffer, off_t nOffset, struct fuse_file_info *fi) {
    const Handle *lpHandle = HandleOf(fi);
    if (lpHandle->lpStage == nullptr) return -EBADF;
    size_t nSize = fuse_buf_size(lpBuffer);
    if (static_cast<unsigned long long>(nOffset) + nSize >= (1ull << 32)) return -EFBIG;
    struct fuse_bufvec dest = FUSE_BUFVEC_INIT(nSize);
    dest.buf[0].flags = static_cast<enum fuse_buf_flags>(FUSE_BUF_IS_FD | FUSE_BUF_FD_SEEK);
    dest.buf[0].fd = lpHandle->fd;
    dest.buf[0].pos = nOffset;
    ssize_t n = fuse_buf_copy(&dest, lpBuffer, FUSE_BUF_SPLICE_NONBLOCK);
    if (n < 0) {
        lpHandle->lpStage->WriteFailed(static_cast<int>(-n));
        return static_cast<int>(n);
    }
    if (static_cast<size_t>(n) < nSize) lpHandle->lpStage->WriteFailed(ENOSPC);  // the rest did not go in
    lpHandle->lpStage->bDirty = true;
    return static_cast<int>(n);
}

// A close returns what the send met; the kernel has been told the news before the
// program goes on (a name whose send failed is gone from its memory too).
int OpFlush(const char *, struct fuse_file_info *fi) {
    const Handle *lpHandle = HandleOf(fi);
    if (lpHandle->lpStage == nullptr) return 0;
    int nResult = OnLibrary([&] { return -g_fs->Flush(*lpHandle->lpStage); });
    g_lpNotifier->Drain();
    return nResult;
}

int OpFsync(const char *lpszPath, int, struct fuse_file_info *fi) { return OpFlush(lpszPath, fi); }

int OpRelease(const char *, struct fuse_file_info *fi) {
    std::unique_ptr<Handle> handle(HandleOf(fi));
    if (handle->lpCopy) --handle->lpCopy->nReaders;
    return OnLibrary([&] {
        g_fs->m_open.erase(handle.get());
        int nErr = 0;
        if (Stage *lpStage = handle->lpStage) {
            // A last close after a send that failed gives the stage up: nothing was left on the player.
            if (!lpStage->bGone && lpStage->nRefs == 1 && lpStage->nFailed == 0) nErr = g_fs->Flush(*lpStage);
            g_fs->ReleaseStage(lpStage);
        } else {
            handle->lpCopy.reset();
            g_fs->TrimCache(0);
        }
        handle.reset();
        return -nErr;
    });
}

int OpTruncate(const char *lpszPath, off_t nSize, struct fuse_file_info *fi) {
    std::string strPath = PathOf(lpszPath, fi);
    if (static_cast<unsigned long long>(nSize) >= (1ull << 32)) return -EFBIG;
    return OnLibrary([&] {
        return g_fs->Guard("truncate", strPath, [&] {
            if (fi != nullptr && HandleOf(fi)->lpStage != nullptr) {
                Stage &stage = *HandleOf(fi)->lpStage;
                if (ftruncate(stage.fd, nSize) != 0) {
                    stage.WriteFailed(errno);
                    return -errno;
                }
                stage.bDirty = true;
                return 0;
            }
            bool bOpen = g_fs->StageOf(KeyOf(strPath)) != nullptr;
            Stage &stage = g_fs->OpenStage(strPath, nSize == 0, false);
            int nResult = ftruncate(stage.fd, nSize) == 0 ? 0 : -errno;
            if (nResult != 0) stage.WriteFailed(-nResult);
            if (nResult == 0) stage.bDirty = true;
            // A file open for writing goes at its close; otherwise now.
            if (nResult == 0 && !bOpen) nResult = -g_fs->Flush(stage);
            g_fs->ReleaseStage(&stage);
            return nResult;
        });
    });
}

// A file open for writing may be removed: its handles keep their stage, which
// sends nothing (the create-write-unlink pattern of temporary files leaves nothing).
int OpUnlink(const char *lpszPath) {
    std::string strPath = lpszPath;
    return OnLibrary([&] { return g_fs->Guard("unlink", strPath, [&] {
        const std::string strKey = KeyOf(strPath);
        Stage *lpStage = g_fs->StageOf(strKey);
        Found found;
        bool bThere = g_fs->Find(strPath, &found);
        if (bThere && found.bDirectory) return -EISDIR;
        if (!bThere && (lpStage == nullptr || !lpStage->Shown())) return -ENOENT;
        if (bThere) g_fs->m_session.DeleteFile(found, strPath);
        g_fs->DropStage(strKey);
        g_fs->DropCached(strPath);
        g_fs->Changed(strPath);
        return 0;
    }); });
}

int OpMkdir(const char *lpszPath, mode_t) {
    std::string strPath = lpszPath;
    return OnLibrary([&] { return g_fs->Guard("mkdir", strPath, [&] {
        std::string strLeaf = LeafOf(strPath);
        CheckName(strLeaf, g_fs->m_session.HasLongNames());
        Found found;
        if (g_fs->Find(strPath, &found) || g_fs->StageOf(KeyOf(strPath)) != nullptr) return -EEXIST;
        g_fs->CheckNewName(strPath);
        g_fs->m_session.MakeDirectory(strLeaf, strPath);
        g_fs->Changed(strPath);
        return 0;
    }); });
}

int OpRmdir(const char *lpszPath) {
    std::string strPath = lpszPath;
    return OnLibrary([&] { return g_fs->Guard("rmdir", strPath, [&] {
        if (strPath == "/") return -EBUSY;
        Found found;
        if (!g_fs->Find(strPath, &found)) return -ENOENT;
        if (!found.bDirectory) return -ENOTDIR;
        g_fs->m_session.EnterParent(strPath + "/");
        const Listing &listing = g_fs->m_session.CachedList();
        if (!listing.Complete()) return -EIO;
        if (!listing.files.empty()) return -ENOTEMPTY;
        for (const QMX560_ENTRY &entry : listing.directories) {
            std::string strName = DisplayName(entry);
            if (strName != "." && strName != "..") return -ENOTEMPTY;
        }
        const std::string strKey = KeyOf(strPath);
        for (auto &kv : g_fs->m_stages)
            if (Inside(kv.first, strKey)) return -ENOTEMPTY;
        g_fs->m_session.EnterParent(strPath);
        g_fs->m_session.Lookup(LeafOf(strPath), &found);
        g_fs->m_session.RemoveDirectory(found, strPath);
        g_fs->m_checked.erase(strKey);
        g_fs->Changed(strPath, true);
        return 0;
    }); });
}

// A rename never destroys its target before the source is safely there. In one
// directory a plain rename is one command; over a file the target moves out of the
// way under a temporary name first, the source takes the name, and the target goes
// last (a failure puts it back). Across directories a file goes as a copy under a
// temporary name, read back and compared, which then takes the name the same way;
// only then does the source go. A directory moved into another one is left to the
// program (EXDEV: mv copies it file by file). Names compare as the player compares
// them: a rename in case only is a rename in place (refused, EINVAL, where the
// firmware keeps short names only, which are upper case). Stages move with the
// names: a file open for writing follows its rename, and so do the files of a
// directory renamed.
int OpRename(const char *lpszFrom, const char *lpszTo, unsigned int nFlags) {
    std::string strFrom = lpszFrom, strTo = lpszTo;
    return OnLibrary([&] { return g_fs->Guard("rename", strFrom, [&] {
        if (nFlags & RENAME_EXCHANGE) return -EINVAL;
        if (strFrom == "/" || strTo == "/") return -EBUSY;
        const std::string strFromKey = KeyOf(strFrom), strToKey = KeyOf(strTo);
        const bool bSameEntry = strFromKey == strToKey;
        if (strFrom == strTo) return 0;
        const std::string strName = LeafOf(strTo);
        CheckName(strName, g_fs->m_session.HasLongNames());
        Stage *lpFromStage = g_fs->StageOf(strFromKey);
        Stage *lpToStage = bSameEntry ? nullptr : g_fs->StageOf(strToKey);
        Found source, target;
        bool bSource = g_fs->Find(strFrom, &source);
        bool bTarget = !bSameEntry && g_fs->Find(strTo, &target);
        if (!bSource && (lpFromStage == nullptr || !lpFromStage->Shown())) return -ENOENT;
        if (bSource && source.bDirectory && Inside(strToKey, strFromKey)) return -EINVAL;
        if (bTarget && (nFlags & RENAME_NOREPLACE)) return -EEXIST;
        if (bTarget && !bSource) {
            if (target.bDirectory) return -EISDIR;
        } else if (bTarget) {
            if (target.bDirectory != source.bDirectory) return target.bDirectory ? -EISDIR : -ENOTDIR;
            if (target.bDirectory) return -ENOTEMPTY;  // a directory is not replaced
        }
        if (lpToStage != nullptr && lpToStage->nRefs > 0 && lpToStage->Shown() && bSource) return -EBUSY;
        if (bSameEntry && !g_fs->m_session.HasLongNames()) return -EINVAL;  // short names are upper case
        const bool bAcross = ParentOf(strFromKey) != ParentOf(strToKey);
        g_fs->CheckNewName(strTo, bSource && !bAcross ? &source : nullptr);
        g_fs->DropAllCached();
        if (!bSource) {
            // Only staged so far: the stage takes the new name; a file of that name
            // on the player is replaced when it is sent.
            g_fs->DropStage(strToKey);
            lpFromStage->bOnPlayer = bTarget;
            g_fs->MoveStages(strFrom, strTo);
            g_fs->Changed(strFrom);
            g_fs->Changed(strTo);
            return 0;
        }
        if (source.bDirectory && bAcross) {
            for (auto &kv : g_fs->m_stages)
                if (Inside(kv.first, strFromKey)) return -EBUSY;  // mv would copy it without the data to come
            return -EXDEV;
        }
        const std::string strDir = ParentOf(strTo);
        if (bAcross) {
            g_fs->MoveAcross(strFrom, source, strTo, bTarget ? DisplayName(target.entry) : "");
        } else {
            g_fs->m_session.EnterParent(strTo);
            if (bTarget)
                g_fs->ReplaceHere(strDir, DisplayName(source.entry), DisplayName(target.entry), strName);
            else
                g_fs->RenameHere(DisplayName(source.entry), strName, strFrom);
        }
        g_fs->DropStage(strToKey);
        g_fs->MoveStages(strFrom, strTo);
        g_fs->m_checked.erase(strFromKey);
        g_fs->Changed(strFrom, source.bDirectory);
        g_fs->Changed(strTo, source.bDirectory);
        return 0;
    }); });
}

int OpStatfs(const char *, struct statvfs *st) {
    return OnLibrary([&] { return g_fs->Guard("statfs", "/", [&] {
        std::memset(st, 0, sizeof *st);
        st->f_bsize = st->f_frsize = 512;
        st->f_namemax = 255;
        MediumSize size;
        if (g_fs->Space(&size)) {
            st->f_blocks = size.qwTotal / 512;
            st->f_bfree = st->f_bavail = size.qwFree / 512;
        }
        return 0;
    }); });
}

// A modification time set reaches the player with a rename of the entry to its own
// name, the time in the entry handed back (firmware 1.3 and later). FAT keeps local
// time in two-second steps from 1980 to 2107: an odd second is rounded down and a
// time outside those years is held at the nearest end, as a FAT disk does; the
// listing then shows what the player keeps. A file still staged takes the time with
// its send. The access time is not kept. Firmware that keeps short names only takes
// no entry with a rename and dates a file when it arrives: there a time is accepted
// and not kept.
int OpUtimens(const char *lpszPath, const struct timespec tv[2], struct fuse_file_info *fi) {
    std::string strPath = PathOf(lpszPath, fi);
    if (fi != nullptr && HandleOf(fi)->lpStage != nullptr && HandleOf(fi)->lpStage->bGone) return 0;  // nothing is sent
    return OnLibrary([&] { return g_fs->Guard("utimens", strPath, [&] {
        Stage *lpStage = g_fs->StageOf(KeyOf(strPath));
        if (lpStage != nullptr && !lpStage->Shown() && !lpStage->bOnPlayer) lpStage = nullptr;
        Found found;
        if (lpStage == nullptr && !g_fs->Find(strPath, &found)) return -ENOENT;
        if (tv != nullptr && tv[1].tv_nsec == UTIME_OMIT) return 0;
        if (strPath == "/" || !g_fs->m_session.HasLongNames()) return 0;  // the root has no entry
        unsigned short wDate = 0, wTime = 0;
        ToFatDateTime(tv == nullptr || tv[1].tv_nsec == UTIME_NOW ? time(nullptr) : tv[1].tv_sec, &wDate, &wTime);
        if (lpStage != nullptr && lpStage->Shown()) {
            const struct timespec times[2] = {{0, UTIME_OMIT}, {FatTime(wDate, wTime), 0}};
            if (futimens(lpStage->fd, times) != 0) return -errno;
            lpStage->wSetDate = wDate;
            lpStage->wSetTime = wTime;
            lpStage->tSet = times[1].tv_sec;
            return 0;
        }
        g_fs->SetPlayerTime(strPath, wDate, wTime);
        return 0;
    }); });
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
    return g_fs;
}

}  // namespace

int ServeMount(Session &session, const MountSettings &settings) {
    struct stat st {};
    if (stat(settings.strMountPoint.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        throw Failure{kExitHostFile, Text(msg::kMountNotFolder, {settings.strMountPoint})};

    static struct fuse_operations ops {};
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

    // The serving process leaves the current folder: the mount point is kept absolute.
    char szPoint[4096];
    if (realpath(settings.strMountPoint.c_str(), szPoint) == nullptr)
        throw Failure{kExitHostFile, Text(msg::kMountNotFolder, {settings.strMountPoint})};
    std::string strPoint = szPoint;
    MountFs fs(session, settings);
    g_fs = &fs;
    std::string strSource = "fsname=qmx560,subtype=qmx560";
    const char *argv[] = {"qmx560", "-o", strSource.c_str()};
    struct fuse_args args = FUSE_ARGS_INIT(3, const_cast<char **>(argv));
    struct fuse *lpFuse = fuse_new(&args, &ops, sizeof ops, nullptr);
    fuse_opt_free_args(&args);  // fuse_new keeps no reference to them
    if (lpFuse == nullptr) throw Failure{kExitHostFile, Text(msg::kMountNoFuse, {settings.strMountPoint, "fuse_new"})};
    if (fuse_mount(lpFuse, strPoint.c_str()) != 0) {
        fuse_destroy(lpFuse);
        throw Failure{kExitHostFile, Text(msg::kMountNoFuse, {settings.strMountPoint, "cannot mount"})};
    }
    struct fuse_session *lpSession = fuse_get_session(lpFuse);
    // Ctrl-C and the other ends unmount, also where the shell started the program
    // with them ignored (fuse leaves an ignored signal as it is).
    for (int nSignal : {SIGINT, SIGTERM, SIGHUP}) std::signal(nSignal, SIG_DFL);
    if (fuse_set_signal_handlers(lpSession) != 0 || fuse_daemonize(settings.bForeground ? 1 : 0) != 0) {
        fuse_unmount(lpFuse);
        fuse_destroy(lpFuse);
        throw Failure{kExitHostFile, Text(msg::kMountNoFuse, {settings.strMountPoint, "cannot serve"})};
    }
    // A write into a stage past a file size limit fails (EFBIG) instead of ending the mount.
    std::signal(SIGXFSZ, SIG_IGN);
    int nResult = 0;
    bool bDestroy = true;
    try {
        // Stages and received files live in a private folder (mode 0700), removed at the end.
        fs.m_temp = std::make_unique<TempDir>();
        // Made once in the background: a thread does not outlive the fork.
        // (The notifier goes after the library's thread, which tells it of changes.)
        auto lpNotifier = std::make_unique<Notifier>(lpFuse, lpSession);
        g_lpNotifier = lpNotifier.get();
        LibraryThread library;
        g_lpLibrary = &library;
        fs.m_lpFuse = lpSession;
        SetTransferObserver([&fs] { return fs.TransferMoved(); });
        nResult = fuse_loop_mt(lpFuse, 0);
        // Every FUSE thread has ended; what the library thread still holds is dropped.
        fs.m_bStopping = true;
        // A notifier held in the kernel is let go by the end of the connection, which
        // then must outlive it: the process's end frees what it held.
        if (!lpNotifier->Stop()) {
            bDestroy = false;
            lpNotifier.release();
        }
        g_lpLibrary->Call([&fs] {
            for (Handle *lpHandle : fs.m_open) delete lpHandle;
            fs.m_open.clear();
            fs.DropAllCached();
            return 0;
        });
    } catch (const Failure &failure) {
        std::fprintf(stderr, "qmx560: %s\n", failure.Message().c_str());
        nResult = 1;
    }
    SetTransferObserver(nullptr);
    g_lpLibrary = nullptr;
    fuse_remove_signal_handlers(lpSession);
    fuse_unmount(lpFuse);
    if (bDestroy) fuse_destroy(lpFuse);
    g_fs = nullptr;
    // An end by a signal (Ctrl-C) gives its number: an unmount asked for.
    return nResult >= 0 ? kExitOk : kExitTransfer;
}

}  // namespace qmx560::cli
