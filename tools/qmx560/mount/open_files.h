// open_files.h - the files programs hold open through the mount, and the table that
// owns them: it hands out an id for each (the FUSE file handle), so no handle is a
// raw pointer. An open file carries what every thread may use: the descriptor its
// reads and writes go to, and the copy it reads or the stage file it writes. Which
// stage a file writes is the library thread's to know (MountLibrary).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "read_cache.h"
#include "stages.h"
#include "unique_fd.h"

namespace qmx560::cli {

using FileId = uint64_t;  // 0: none

class OpenFile {
public:
    // Open for reading: the copy's descriptor (once the part read has arrived).
    OpenFile(std::string strPath, std::shared_ptr<Copy> copy);
    // Open for writing: the stage file's descriptor, or fdAppend, a descriptor of its
    // own opened for appending (each spelling of a name is a file of its own to the
    // kernel, whose idea of the size may be behind the other's writes).
    OpenFile(std::string strPath, std::shared_ptr<StageFile> stage, UniqueFd fdAppend);
    OpenFile(const OpenFile &) = delete;
    OpenFile &operator=(const OpenFile &) = delete;

    // The path it was opened by: FUSE gives none for an open file whose name went.
    const std::string &Path() const { return m_strPath; }
    int Fd() const { return m_fdAppend ? m_fdAppend.Get() : m_copy ? m_copy->Fd() : m_nFd; }
    // The copy it reads, null when it is open for writing.
    Copy *Reading() const { return m_copy.get(); }
    // The stage file it writes, null when it is open for reading.
    StageFile *Writing() const { return m_stage.get(); }

private:
    std::string m_strPath;
    std::shared_ptr<Copy> m_copy;
    std::shared_ptr<StageFile> m_stage;
    UniqueFd m_fdAppend;
    int m_nFd = -1;
};

// Any thread.
class OpenFileTable {
public:
    FileId Add(std::shared_ptr<OpenFile> file);
    // The open file of an id, null for none.
    std::shared_ptr<OpenFile> Find(FileId id) const;
    // Takes it out of the table (its release): null for none.
    std::shared_ptr<OpenFile> Take(FileId id);
    // Files still open when the mount ends (an unmount drops their release) go with it.
    void Clear();

private:
    mutable std::mutex m_mutex;
    std::unordered_map<FileId, std::shared_ptr<OpenFile>> m_files;
    FileId m_nextId = 1;
};

}  // namespace qmx560::cli
