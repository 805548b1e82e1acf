// mount_status.cpp - the mount's status: what the library thread tells it, the
// status file's two forms and its handles, and the desktop notices (see
// mount_status.h).
#include "mount_status.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "formats.h"
#include "messages.h"
#include "mount_paths.h"

extern char **environ;

namespace qmx560::cli {

namespace {

// notify-send where a desktop session's bus is there to take its notice; empty
// where either is missing (no notices: nothing is tried).
std::string FindNotifier() {
    const char *lpszBus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    bool bBus = lpszBus != nullptr && *lpszBus != '\0';
    if (!bBus) {
        const char *lpszRuntime = std::getenv("XDG_RUNTIME_DIR");
        struct stat st {};
        bBus = lpszRuntime != nullptr && *lpszRuntime == '/' &&
               stat((std::string(lpszRuntime) + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
    }
    const char *lpszPath = std::getenv("PATH");
    if (!bBus || lpszPath == nullptr) return {};
    const std::string strPath = lpszPath;
    for (size_t nStart = 0; nStart <= strPath.size();) {
        size_t nEnd = strPath.find(':', nStart);
        if (nEnd == std::string::npos) nEnd = strPath.size();
        const std::string strDir = strPath.substr(nStart, nEnd - nStart);
        // Only absolute folders: a relative one would depend on the folder the mount runs in.
        if (!strDir.empty() && strDir[0] == '/') {
            const std::string strFile = strDir + "/notify-send";
            struct stat st {};
            if (stat(strFile.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(strFile.c_str(), X_OK) == 0)
                return strFile;
        }
        nStart = nEnd + 1;
    }
    return {};
}

// A notice's body as notification servers read it: their markup takes '&', '<'
// and '>' as its own, so a name holding them is written as their entities.
std::string MarkupEscaped(const std::string &strText) {
    std::string strOut;
    for (char c : strText) {
        switch (c) {
        case '&': strOut += "&amp;"; break;
        case '<': strOut += "&lt;"; break;
        case '>': strOut += "&gt;"; break;
        default: strOut += c;
        }
    }
    return strOut;
}

// A notice still running after this is not waited for any longer.
constexpr auto kNoticeLimit = std::chrono::seconds(10);
// Notices running at once, at most: beyond, the status file alone tells.
constexpr size_t kNoticesAtOnce = 8;

}  // namespace

MountStatus::MountStatus(std::string strMountPoint, std::string strTempDir)
    : m_strMountPoint(std::move(strMountPoint)), m_strKeptDir(std::move(strTempDir) + "/failed"),
      m_strNotifier(FindNotifier()) {}

MountStatus::~MountStatus() {
    for (const auto &kv : m_failed) Unkeep(kv.second.strKept);
    rmdir(m_strKeptDir.c_str());
    Reap(true);
}

void MountStatus::Unkeep(const std::string &strKept) {
    if (strKept.empty()) return;
    unlink(strKept.c_str());
    rmdir(ParentOf(strKept).c_str());
}

void MountStatus::SetStages(std::vector<StageSeen> stages) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stages = std::move(stages);
    }
    Reap(false);  // notices that ended leave no process behind for long
}

void MountStatus::SendBegan(const std::string &strPath, unsigned long long qwBytes) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_strSending = strPath;
    m_qwSendBytes = qwBytes;
    m_qwSendDone = 0;
    m_sendBegan = std::chrono::steady_clock::now();
}

void MountStatus::SendMoved(double dFraction) {
    if (dFraction < 0) dFraction = 0;
    if (dFraction > 1) dFraction = 1;
    m_qwSendDone = static_cast<unsigned long long>(dFraction * static_cast<double>(m_qwSendBytes));
}

void MountStatus::SendEnded() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_strSending.clear();
    m_qwSendBytes = 0;
    m_qwSendDone = 0;
}

void MountStatus::RenameBegan(const std::string &strFrom, const std::string &strTo) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_strRenameFrom = strFrom;
    m_strRenameTo = strTo;
}

void MountStatus::PlayerAway(bool bAway) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bPlayerAway = bAway;
}

void MountStatus::RenameEnded() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_strRenameFrom.clear();
    m_strRenameTo.clear();
}

// Each kept file has a folder of its own, so it keeps its name (failed/N/NAME).
std::string MountStatus::Failed(const std::string &strPath, const std::string &strSentence,
                                const StageFile *lpBytes) {
    // One line: a failure of several sentences has them joined.
    const std::string strLine = OneLine(strSentence);
    std::string strKept;
    if (lpBytes != nullptr) {
        mkdir(m_strKeptDir.c_str(), 0700);
        const std::string strDir = m_strKeptDir + "/" + std::to_string(++m_qwKept);
        std::string strLeaf = LeafOf(strPath);
        if (strLeaf.empty()) strLeaf = "file";
        if (mkdir(strDir.c_str(), 0700) == 0) {
            strKept = strDir + "/" + strLeaf;
            if (link(lpBytes->File().c_str(), strKept.c_str()) != 0) {
                rmdir(strDir.c_str());
                strKept.clear();
            }
        }
    }
    std::string strOld;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        FailedSend &failed = m_failed[KeyOf(strPath)];
        strOld = std::move(failed.strKept);
        failed = FailedSend{strPath, strLine, strKept};
    }
    Unkeep(strOld);  // the bytes of an earlier failure of the name
    return strKept;
}

void MountStatus::Cleared(const std::string &strPath) {
    std::string strKept;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_failed.find(KeyOf(strPath));
        if (it == m_failed.end()) return;
        strKept = std::move(it->second.strKept);
        m_failed.erase(it);
    }
    Unkeep(strKept);
}

std::string MountStatus::KeptText(const std::string &strKept) {
    return !strKept.empty() ? Text(msg::kStatusKept, {strKept}) : std::string(msg::kStatusNotKept);
}

int MountStatus::FileOf(const char *lpszPath) {
    if (lpszPath == nullptr || lpszPath[0] != '/') return 0;
    if (std::strcmp(lpszPath + 1, kStatusFile) == 0) return 1;
    if (std::strcmp(lpszPath + 1, kStatusJsonFile) == 0) return 2;
    return 0;
}

// The text is one line for each thing, each line starting with what it tells
// ("mount point:", "sending:", "moving:", "staged:", "failed:"), and last the
// verdict: "safe to unplug", or "not safe to unplug:" and what waits. Names on the
// player hold no control characters, so no line is ever broken by one.
std::string MountStatus::Render(bool bJson) const {
    struct StagedNow {
        std::string strPath;
        unsigned long long qwBytes;
    };
    std::vector<StagedNow> staged;
    std::string strSending, strRenameFrom, strRenameTo;
    unsigned long long qwBytes = 0, qwDone = 0;
    double dElapsed = 0;
    std::vector<FailedSend> failed;
    bool bAway = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        bAway = m_bPlayerAway;
        strSending = m_strSending;
        strRenameFrom = m_strRenameFrom;
        strRenameTo = m_strRenameTo;
        qwBytes = m_qwSendBytes;
        qwDone = m_qwSendDone;
        dElapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_sendBegan).count();
        const std::string strSendingKey = strSending.empty() ? std::string() : KeyOf(strSending);
        for (const StageSeen &seen : m_stages) {
            std::shared_ptr<StageFile> file = seen.file.lock();
            // What is sent is not staged too; a stage that failed, or that a write
            // failed to go into, is not sent: it does not wait.
            if (!file || seen.bFailed || !file->Dirty() || file->WriteError() != 0) continue;
            if (!strSendingKey.empty() && KeyOf(seen.strPath) == strSendingKey) continue;
            struct stat st {};
            if (fstat(file->Fd(), &st) != 0) st.st_size = 0;
            staged.push_back({seen.strPath, static_cast<unsigned long long>(st.st_size)});
        }
        for (const auto &kv : m_failed) failed.push_back(kv.second);
    }
    if (qwDone > qwBytes) qwDone = qwBytes;
    const unsigned nPercent = qwBytes == 0 ? 0 : static_cast<unsigned>(qwDone * 100 / qwBytes);
    // The time left at the pace so far, once some of it went.
    long long nSecondsLeft = -1;
    if (qwDone > 0 && dElapsed > 0)
        nSecondsLeft = static_cast<long long>(static_cast<double>(qwBytes - qwDone) * dElapsed /
                                                  static_cast<double>(qwDone) +
                                              0.5);
    const bool bSafe = strSending.empty() && strRenameFrom.empty() && staged.empty();

    std::string strOut;
    if (bJson) {
        strOut = "{\"mount_point\": " + JsonString(m_strMountPoint) +
                 ", \"player_away\": " + (bAway ? "true" : "false") + ", \"sending\": ";
        if (strSending.empty()) {
            strOut += "null";
        } else {
            strOut += "{\"path\": " + JsonString(strSending) + ", \"bytes_done\": " + std::to_string(qwDone) +
                      ", \"bytes\": " + std::to_string(qwBytes) + ", \"seconds_left\": " +
                      (nSecondsLeft < 0 ? std::string("null") : std::to_string(nSecondsLeft)) + "}";
        }
        strOut += ", \"moving\": " + (strRenameFrom.empty() ? std::string("null")
                                                       : "{\"from\": " + JsonString(strRenameFrom) +
                                                             ", \"to\": " + JsonString(strRenameTo) + "}");
        strOut += ", \"staged\": [";
        for (size_t i = 0; i < staged.size(); ++i)
            strOut += std::string(i ? ", " : "") + "{\"path\": " + JsonString(staged[i].strPath) +
                      ", \"bytes\": " + std::to_string(staged[i].qwBytes) + "}";
        strOut += "], \"failed\": [";
        for (size_t i = 0; i < failed.size(); ++i)
            strOut += std::string(i ? ", " : "") + "{\"path\": " + JsonString(failed[i].strPath) +
                      ", \"reason\": " + JsonString(failed[i].strSentence) + ", \"kept_in\": " +
                      (!failed[i].strKept.empty() ? JsonString(failed[i].strKept) : std::string("null")) + "}";
        strOut += std::string("], \"safe_to_unplug\": ") + (bSafe ? "true" : "false") + "}\n";
        return strOut;
    }
    strOut = Text(msg::kStatusMountPoint, {m_strMountPoint}) + "\n";
    if (bAway) strOut += std::string(msg::kStatusPlayerAway) + "\n";
    if (!strSending.empty()) {
        const std::string strLeft =
            nSecondsLeft < 0 ? std::string() : Text(msg::kStatusTimeLeft, {std::to_string(nSecondsLeft)});
        strOut += Text(msg::kStatusSending, {strSending, std::to_string(qwDone), std::to_string(qwBytes),
                                             std::to_string(nPercent), strLeft}) +
                  "\n";
    }
    if (!strRenameFrom.empty()) strOut += Text(msg::kStatusMoving, {strRenameFrom, strRenameTo}) + "\n";
    for (const StagedNow &one : staged)
        strOut += Text(msg::kStatusStaged, {one.strPath, std::to_string(one.qwBytes)}) + "\n";
    for (const FailedSend &one : failed)
        strOut += Text(msg::kStatusFailed, {one.strPath, one.strSentence, KeptText(one.strKept)}) + "\n";
    if (bSafe) return strOut + msg::kStatusSafe + "\n";
    std::string strWaits;
    if (!strSending.empty()) strWaits = msg::kStatusWaitSending;
    if (!strRenameFrom.empty()) {
        if (!strWaits.empty()) strWaits += ", ";
        strWaits += msg::kStatusWaitMoving;
    }
    if (!staged.empty()) {
        if (!strWaits.empty()) strWaits += ", ";
        strWaits += staged.size() == 1 ? std::string(msg::kStatusWaitStagedOne)
                                       : Text(msg::kStatusWaitStaged, {std::to_string(staged.size())});
    }
    return strOut + Text(msg::kStatusWaits, {strWaits}) + "\n";
}

void MountStatus::Stat(int nFile, struct stat *st) const {
    static const uid_t uid = getuid();
    static const gid_t gid = getgid();
    std::memset(st, 0, sizeof *st);
    st->st_ino = InodeOf(nFile == 2 ? std::string("/") + kStatusJsonFile : std::string("/") + kStatusFile);
    st->st_mode = S_IFREG | 0444;
    st->st_nlink = 1;
    st->st_uid = uid;
    st->st_gid = gid;
    st->st_size = static_cast<off_t>(Render(nFile == 2).size());
    st->st_blksize = 4096;
    st->st_mtime = st->st_ctime = st->st_atime = time(nullptr);
}

FileId MountStatus::Open(int nFile) {
    std::string strNow = Render(nFile == 2);
    std::lock_guard<std::mutex> lock(m_mutex);
    const FileId id = kHandleBit | m_nextRead++;
    m_reads[id] = std::move(strNow);
    return id;
}

int MountStatus::Read(FileId id, char *lpBuffer, size_t nSize, off_t nOffset) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_reads.find(id);
    if (it == m_reads.end()) return -EBADF;
    const std::string &strText = it->second;
    if (nOffset < 0) return -EINVAL;
    if (static_cast<size_t>(nOffset) >= strText.size()) return 0;
    const size_t n = std::min(nSize, strText.size() - static_cast<size_t>(nOffset));
    std::memcpy(lpBuffer, strText.data() + nOffset, n);
    return static_cast<int>(n);
}

void MountStatus::Release(FileId id) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_reads.erase(id);
}

void MountStatus::AnnounceSent(const std::string &strPath) {
    Notify(msg::kNoticeSentSummary, Text(msg::kNoticeSent, {strPath}), false);
}

void MountStatus::AnnounceFailed(const std::string &strPath, const std::string &strSentence,
                                 const std::string &strKept) {
    Notify(msg::kNoticeFailedSummary, Text(msg::kNoticeFailed, {strPath, strSentence, strKept}), true);
}

// notify-send runs on its own, its argv as given (no shell), its output nowhere,
// with none of the mount's descriptors (the player's lock, /dev/fuse) and in a
// process group of its own (a Ctrl-C of a foreground mount is not its).
void MountStatus::Notify(const std::string &strSummary, const std::string &strBody, bool bUrgent) {
    if (m_strNotifier.empty()) return;
    Reap(false);
    std::lock_guard<std::mutex> lock(m_childMutex);
    if (m_children.size() >= kNoticesAtOnce) return;
    const std::string strUrgency = bUrgent ? "--urgency=critical" : "--urgency=normal";
    const std::string strMarkup = MarkupEscaped(strBody);
    const char *argv[] = {m_strNotifier.c_str(), "--app-name=qmx560", strUrgency.c_str(), "--",
                          strSummary.c_str(), strMarkup.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    for (int fd : {0, 1, 2})
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigfillset(&defaults);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    pid_t pid = -1;
    if (posix_spawn(&pid, m_strNotifier.c_str(), &actions, &attr, const_cast<char *const *>(argv), environ) == 0)
        m_children.push_back({pid, std::chrono::steady_clock::now()});
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
}

// Notices that ended are reaped, and one that runs past its limit (a bus that does
// not answer) is ended; at the mount's end those still running are left to finish
// (the system reaps them).
void MountStatus::Reap(bool bEnd) {
    std::lock_guard<std::mutex> lock(m_childMutex);
    if (m_children.empty()) return;
    const auto now = std::chrono::steady_clock::now();
    for (auto it = m_children.begin(); it != m_children.end();) {
        if (waitpid(it->pid, nullptr, WNOHANG) == it->pid) {
            it = m_children.erase(it);
            continue;
        }
        if (!bEnd && now - it->started > kNoticeLimit) {
            kill(it->pid, SIGKILL);
            waitpid(it->pid, nullptr, 0);
            it = m_children.erase(it);
            continue;
        }
        ++it;
    }
}

}  // namespace qmx560::cli
