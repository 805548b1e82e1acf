// stages.cpp - the stages of files written through the mount and their table (see
// stages.h).
#include "stages.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "mount_paths.h"

namespace qmx560::cli {

// Keeps what programs write through the mount in host files until it can go to the player. A
// StageFile owns the descriptor and the file on disk, a Stage adds the state of the send and
// counts the opens, and StageTable finds stages by the key of their path. The count starts at one,
// so each Reopen needs a Release of its own, and the last Release takes the stage out of the
// tables. Only the flags in StageFile are atomic; the stages and their tables take no lock.
StageFile::StageFile(std::string strFile) : m_strFile(std::move(strFile)) {
    m_fd.Reset(open(m_strFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!m_fd) {
        // Copied first, because unlink may set errno itself.
        int nErr = errno;
        unlink(m_strFile.c_str());
        throw Errno{nErr};
    }
}

// O_EXCL makes the open fail when the name is taken; nothing is unlinked on that path, since the
// file there may belong to another stage.
std::unique_ptr<StageFile> StageFile::Exclusive(std::string strFile) {
    UniqueFd fd;
    fd.Reset(open(strFile.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd) return nullptr;
    return std::unique_ptr<StageFile>(new StageFile(std::move(strFile), std::move(fd)));
}

StageFile::~StageFile() {
    m_fd.Reset();
    unlink(m_strFile.c_str());
}

// The exchange stores nErr only while the value is still 0: after ENOSPC, a later EIO changes
// nothing.
void StageFile::WriteFailed(int nErr) {
    int nNone = 0;
    m_nWriteErr.compare_exchange_strong(nNone, nErr);
}

void StageFile::Emptied() {
    m_bDirty = true;
    m_bAttrsShown = true;
    m_nWriteErr = 0;
}

Stage::Stage(std::string strPath, std::shared_ptr<StageFile> file, bool bOnPlayer, bool bDirty)
    : m_strPath(std::move(strPath)), m_file(std::move(file)), m_bOnPlayer(bOnPlayer) {
    if (bDirty) m_file->Wrote();
}

void Stage::Reopen(bool bEmpty) {
    ++m_nRefs;
    m_nFailed = 0;
    if (bEmpty && ftruncate(m_file->Fd(), 0) == 0) m_file->Emptied();
}

bool Stage::Shown() const {
    return m_nFailed == 0 && m_file->WriteError() == 0 && (m_file->Dirty() || !m_bOnPlayer);
}

void Stage::SetTime(unsigned short wDate, unsigned short wTime, time_t tSet) {
    m_wSetDate = wDate;
    m_wSetTime = wTime;
    m_tSet = tSet;
}

bool Stage::TakeTime(time_t tFile, unsigned short *lpwDate, unsigned short *lpwTime) {
    // A write after SetTime moves the file's time off m_tSet, and the date becomes 0. The kept
    // date is cleared below in either case, so a set time is given once at most.
    const unsigned short wDate = tFile == m_tSet ? m_wSetDate : 0;
    *lpwDate = wDate;
    *lpwTime = m_wSetTime;
    m_wSetDate = 0;
    return wDate != 0;
}

Stage *StageTable::Find(const std::string &strKey) const {
    auto it = m_stages.find(strKey);
    return it == m_stages.end() ? nullptr : it->second.get();
}

Stage &StageTable::Add(std::unique_ptr<Stage> stage) {
    std::unique_ptr<Stage> &slot = m_stages[KeyOf(stage->Path())];
    slot = std::move(stage);
    return *slot;
}

void StageTable::Release(Stage *lpStage) {
    if (!lpStage->Close()) return;
    // A gone stage is searched by pointer, because its key may by now belong to a newer stage of
    // the same name.
    if (lpStage->m_bGone) {
        for (auto it = m_gone.begin(); it != m_gone.end(); ++it)
            if (it->get() == lpStage) {
                m_gone.erase(it);
                return;
            }
        return;
    }
    m_stages.erase(KeyOf(lpStage->m_strPath));
}

void StageTable::Drop(const std::string &strKey) {
    auto it = m_stages.find(strKey);
    if (it == m_stages.end()) return;
    it->second->m_bGone = true;
    m_gone.push_back(std::move(it->second));
    m_stages.erase(it);
}

void StageTable::Move(const std::string &strFromPath, const std::string &strToPath) {
    const std::string strFrom = KeyOf(strFromPath);
    std::vector<std::unique_ptr<Stage>> moved;
    for (auto it = m_stages.begin(); it != m_stages.end();) {
        if (it->first == strFrom || Inside(it->first, strFrom)) {
            // With /a moved to /b, /a/x.mp3 becomes /b followed by /x.mp3; the cut goes by the
            // length of strFromPath.
            it->second->m_strPath = strToPath + it->second->m_strPath.substr(strFromPath.size());
            moved.push_back(std::move(it->second));
            it = m_stages.erase(it);
        } else {
            ++it;
        }
    }
    // Put back only after the walk, so that the walk never meets a key this move has just added.
    for (auto &lpStage : moved) {
        std::string strKey = KeyOf(lpStage->m_strPath);
        m_stages[strKey] = std::move(lpStage);
    }
}

bool StageTable::AnyInside(const std::string &strDirKey) const {
    for (const auto &kv : m_stages)
        if (Inside(kv.first, strDirKey)) return true;
    return false;
}

std::vector<const Stage *> StageTable::NewIn(const std::string &strDirKey) const {
    std::vector<const Stage *> stages;
    for (const auto &kv : m_stages)
        if (!kv.second->m_bOnPlayer && kv.second->Shown() && ParentOf(kv.first) == strDirKey)
            stages.push_back(kv.second.get());
    return stages;
}

std::vector<const Stage *> StageTable::All() const {
    std::vector<const Stage *> stages;
    stages.reserve(m_stages.size());
    for (const auto &kv : m_stages) stages.push_back(kv.second.get());
    return stages;
}

}  // namespace qmx560::cli
