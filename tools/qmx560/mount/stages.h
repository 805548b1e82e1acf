// stages.h - the files written through the mount on their way to the player. A
// stage's host file (StageFile) is shared by the stage and its open handles: its
// descriptor, and what the writes on the FUSE threads tell (data written, a write
// that failed). The stage itself (Stage) and the table of stages (StageTable) are
// the library thread's: what the player holds of the name, the last send's
// failure, a name that went while the file was open, a time set while the data
// waits.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "unique_fd.h"

namespace qmx560::cli {

// The host file of a stage; any thread. Closed and removed with its last owner.
class StageFile {
public:
    // Opens (makes) strFile for reading and writing; throws Errno.
    explicit StageFile(std::string strFile);
    // Makes strFile, which must not be there yet: null when it is (or cannot be made).
    static std::unique_ptr<StageFile> Exclusive(std::string strFile);
    ~StageFile();
    StageFile(const StageFile &) = delete;
    StageFile &operator=(const StageFile &) = delete;

    const std::string &File() const { return m_strFile; }
    int Fd() const { return m_fd.Get(); }

    // Data went in: the stage holds something new to send. The kernel's attributes
    // of the file go with a write (it asks afresh at its next status).
    void Wrote() {
        m_bDirty = true;
        m_bAttrsShown = false;
    }
    bool Dirty() const { return m_bDirty; }
    // Its attributes were handed to the kernel (a status, a listing); whether any
    // were since its last write, when the kernel keeps nothing of it it could not
    // ask afresh.
    void AttrsShown() { m_bAttrsShown = true; }
    bool AttrsShownSinceWrite() const { return m_bAttrsShown; }
    // A write into it failed with nErr (the first failure is kept): what it holds is
    // not what the program wrote, and nothing of it is sent.
    void WriteFailed(int nErr);
    int WriteError() const { return m_nWriteErr; }
    // Emptied (truncated to nothing): what failed to go in is gone with the rest.
    void Emptied();
    // Sent whole: nothing new until the next write.
    void Sent() { m_bDirty = false; }

private:
    StageFile(std::string strFile, UniqueFd fd) : m_strFile(std::move(strFile)), m_fd(std::move(fd)) {}
    std::string m_strFile;
    UniqueFd m_fd;
    std::atomic<bool> m_bDirty{false};
    std::atomic<int> m_nWriteErr{0};
    std::atomic<bool> m_bAttrsShown{true};  // until a write, as if shown
};

// A written file on its way to the player: it holds the user's data until it is
// sent whole, or until the last close after a send that failed. Library thread only.
class Stage {
public:
    // bOnPlayer: a file of the name is on the player (the send replaces it); bDirty:
    // sent at its close even when nothing is written (a new or emptied file).
    Stage(std::string strPath, std::shared_ptr<StageFile> file, bool bOnPlayer, bool bDirty);

    // Where it goes, as first spelled (it follows renames).
    const std::string &Path() const { return m_strPath; }
    StageFile &File() const { return *m_file; }
    const std::shared_ptr<StageFile> &SharedFile() const { return m_file; }

    int Refs() const { return m_nRefs; }
    // Opened again; bEmpty: truncated to nothing. A stage whose send failed is
    // opened afresh: it is written and sent again.
    void Reopen(bool bEmpty);
    // Closed once; true when nobody holds it any more.
    bool Close() { return --m_nRefs <= 0; }

    bool OnPlayer() const { return m_bOnPlayer; }
    void SetOnPlayer(bool bOnPlayer) { m_bOnPlayer = bOnPlayer; }
    // The errno of the last send, 0 when none failed.
    int Failed() const { return m_nFailed; }
    void SetFailed(int nErr) { m_nFailed = nErr; }
    // Its name was removed while it was open: it sends nothing.
    bool Gone() const { return m_bGone; }
    // What the program sees at the stage's name: its data (true), or the player's
    // file or nothing (false: it holds nothing new, or what it holds is not sent).
    bool Shown() const;

    // A modification time set while the data waits, given to the player after the
    // send unless a write came after it: tSet is the stage file's time then.
    void SetTime(unsigned short wDate, unsigned short wTime, time_t tSet);
    // After the send: the time to give, when the stage file still has the time it
    // was set with (tFile); false when none.
    bool TakeTime(time_t tFile, unsigned short *lpwDate, unsigned short *lpwTime);

private:
    friend class StageTable;
    std::string m_strPath;
    std::shared_ptr<StageFile> m_file;
    int m_nRefs = 1;
    bool m_bOnPlayer = false;
    int m_nFailed = 0;
    bool m_bGone = false;
    unsigned short m_wSetDate = 0, m_wSetTime = 0;  // date 0: none
    time_t m_tSet = 0;
};

// The stages by key (KeyOf: one for every spelling of a name), and the stages whose
// name went while they were open. Library thread only.
class StageTable {
public:
    Stage *Find(const std::string &strKey) const;
    bool Empty() const { return m_stages.empty(); }
    Stage &Add(std::unique_ptr<Stage> stage);
    // A close of the stage; the last takes it out of the tables (its file goes with
    // its last owner).
    void Release(Stage *lpStage);
    // The name of a stage went (unlink, or a file renamed over it): its open handles
    // keep the data, and nothing is sent.
    void Drop(const std::string &strKey);
    // The stages at and under strFromPath now live at strToPath.
    void Move(const std::string &strFromPath, const std::string &strToPath);
    // Whether a stage lies inside the directory whose key is strDirKey.
    bool AnyInside(const std::string &strDirKey) const;
    // The stages that show a file the player does not hold yet, in the directory
    // whose key is strDirKey, in the order of their keys.
    std::vector<const Stage *> NewIn(const std::string &strDirKey) const;
    // Every stage whose name is still there, in the order of their keys.
    std::vector<const Stage *> All() const;

private:
    std::map<std::string, std::unique_ptr<Stage>> m_stages;
    std::vector<std::unique_ptr<Stage>> m_gone;
};

}  // namespace qmx560::cli
