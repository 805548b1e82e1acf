// mount_status.h - what the mount still owes the player, as its status file and
// `qmx560 status` show it: the files staged (written, not sent yet: names and
// sizes), the one being sent (bytes done, time left), a rename under way, the
// sends that failed (the sentence, and the bytes kept until the mount ends), and
// "safe to unplug" only when nothing waits. The library thread tells it what it knows as it goes; any thread
// reads it, so the status file is answered on the FUSE thread that asks, also
// while a send runs. It owns the status file's names and both its forms (text and
// JSON: the command prints what the mount wrote), the status file's open handles,
// the bytes kept of failed sends, and the desktop notices of sends that failed or
// that nobody waited for (notify-send, run without a shell and never waited for).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "open_files.h"
#include "stages.h"

namespace qmx560::cli {

// The status file at the mount's root, in text and in JSON: names that start
// with their only dot, which the player cannot hold, so no file of the player's
// is ever hidden by them. Listings do not show them.
inline constexpr char kStatusFile[] = ".qmx560-status";
inline constexpr char kStatusJsonFile[] = ".qmx560-status-json";

class MountStatus {
public:
    // strMountPoint: the mount point, absolute; the bytes of failed sends are kept
    // in strTempDir's folder "failed" (removed with them at the end).
    MountStatus(std::string strMountPoint, std::string strTempDir);
    ~MountStatus();
    MountStatus(const MountStatus &) = delete;
    MountStatus &operator=(const MountStatus &) = delete;

    // ---- the library thread ----------------------------------------------------------
    // The stages as they are now: each one's path, its file, and whether its
    // last send failed (it is shown under "failed" then, not as staged). A stage
    // waits while its file holds data not sent yet.
    struct StageSeen {
        std::string strPath;
        std::weak_ptr<StageFile> file;
        bool bFailed = false;
    };
    void SetStages(std::vector<StageSeen> stages);
    // A send of qwBytes begins, moves on (dFraction of it done), ends.
    void SendBegan(const std::string &strPath, unsigned long long qwBytes);
    void SendMoved(double dFraction);
    void SendEnded();
    // A rename runs (across directories it copies the file and reads it back
    // before the original goes; over a file it moves the old one aside first):
    // until it ends, the player holds names it must not be left with.
    // The player went away (unplugged), or came back: the status says which.
    void PlayerAway(bool bAway);
    void RenameBegan(const std::string &strFrom, const std::string &strTo);
    void RenameEnded();
    // The send of strPath failed: strSentence says why; lpBytes holds its bytes
    // (null when they are not whole), which are kept (a link to its file, so no
    // descriptor stays open for it) until the mount ends or the name is written
    // again (Cleared). Returns where they are kept, empty when they are not.
    std::string Failed(const std::string &strPath, const std::string &strSentence, const StageFile *lpBytes);
    // strPath is written again, sent whole or removed: its failure is over.
    void Cleared(const std::string &strPath);
    // Announced on the desktop (when a notification service is there): a send that
    // ended after its writer's close, and one that failed.
    void AnnounceSent(const std::string &strPath);
    void AnnounceFailed(const std::string &strPath, const std::string &strSentence, const std::string &strKept);

    // ---- any thread ------------------------------------------------------------------
    // 1 for the text status file's path, 2 for the JSON one's, 0 for any other.
    static int FileOf(const char *lpszPath);
    // The status now, in text (bJson false) or JSON.
    std::string Render(bool bJson) const;
    // The status file's attributes (its size as it reads now).
    void Stat(int nFile, struct stat *st) const;
    // A status file opened: it reads the status as it was at the open.
    FileId Open(int nFile);
    static bool IsHandle(FileId id) { return (id & kHandleBit) != 0; }
    int Read(FileId id, char *lpBuffer, size_t nSize, off_t nOffset) const;
    void Release(FileId id);

    // Where a failed send's bytes are kept (empty: not kept), as the status and the
    // notice say it.
    static std::string KeptText(const std::string &strKept);

private:
    static constexpr FileId kHandleBit = 1ull << 63;  // apart from the open-file table's ids
    struct FailedSend {
        std::string strPath, strSentence;
        std::string strKept;  // empty: not kept
    };
    // A kept file and its folder go.
    static void Unkeep(const std::string &strKept);
    // The notices run; reaped as the next ones go, and at the end.
    void Notify(const std::string &strSummary, const std::string &strBody, bool bUrgent);
    void Reap(bool bEnd);

    const std::string m_strMountPoint;
    const std::string m_strKeptDir;  // the folder of the bytes kept
    unsigned long long m_qwKept = 0;
    mutable std::mutex m_mutex;
    std::vector<StageSeen> m_stages;
    std::string m_strSending;  // empty: none
    unsigned long long m_qwSendBytes = 0;
    std::chrono::steady_clock::time_point m_sendBegan;
    std::atomic<unsigned long long> m_qwSendDone{0};
    std::string m_strRenameFrom, m_strRenameTo;  // empty: none
    bool m_bPlayerAway = false;
    std::map<std::string, FailedSend> m_failed;  // by key
    std::map<FileId, std::string> m_reads;       // the open status files' contents
    FileId m_nextRead = 1;
    // notify-send, where a desktop session's bus is there (empty: no notices).
    std::string m_strNotifier;
    struct Child {
        pid_t pid;
        std::chrono::steady_clock::time_point started;
    };
    std::mutex m_childMutex;
    std::vector<Child> m_children;
};

}  // namespace qmx560::cli
