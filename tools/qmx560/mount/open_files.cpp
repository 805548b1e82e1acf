// open_files.cpp - the files open through the mount and their table (see
// open_files.h).
#include "open_files.h"

#include <utility>

namespace qmx560::cli {

// Members are initialised in the order declared: m_copy is filled before m_nFd asks it, while the
// parameter is empty after the move.
OpenFile::OpenFile(std::string strPath, std::shared_ptr<Copy> copy)
    : m_strPath(std::move(strPath)), m_copy(std::move(copy)), m_nFd(m_copy->Fd()) {}

OpenFile::OpenFile(std::string strPath, std::shared_ptr<StageFile> stage, UniqueFd fdAppend)
    : m_strPath(std::move(strPath)), m_stage(std::move(stage)), m_fdAppend(std::move(fdAppend)),
      m_nFd(m_stage->Fd()) {}

FileId OpenFileTable::Add(std::shared_ptr<OpenFile> file) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const FileId id = m_nextId++;
    m_files.emplace(id, std::move(file));
    return id;
}

// The caller gets a share of its own, so a file taken out by another thread meanwhile lives until
// this use of it ends.
std::shared_ptr<OpenFile> OpenFileTable::Find(FileId id) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_files.find(id);
    return it == m_files.end() ? nullptr : it->second;
}

std::shared_ptr<OpenFile> OpenFileTable::Take(FileId id) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_files.find(id);
    if (it == m_files.end()) return nullptr;
    std::shared_ptr<OpenFile> file = std::move(it->second);
    m_files.erase(it);
    return file;
}

void OpenFileTable::Clear() {
    // Declared outside the locked block: the files are let go after the unlock, so closing
    // descriptors does not hold up other users of the table.
    std::unordered_map<FileId, std::shared_ptr<OpenFile>> files;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        files.swap(m_files);
    }
}

}  // namespace qmx560::cli
