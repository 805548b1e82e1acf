// read_cache.cpp - copies of the player's files for reading and the cache that
// keeps them (see read_cache.h).
#include "read_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <utility>

#include "mount_paths.h"

namespace qmx560::cli {

Copy::Copy(std::string strFile, unsigned int dwSize) : m_strFile(std::move(strFile)), m_dwSize(dwSize) {
    m_fd.Reset(open(m_strFile.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!m_fd) throw Errno{errno};
    if (dwSize == 0) {
        m_nFd = m_fd.Get();
        m_bDone = true;  // nothing to receive
        return;
    }
    // The file goes again (it showed the name can be made): the library makes it
    // when the receive starts, and the readers open it then. A file left here would
    // be truncated by the library's open, and ext4 writes a file truncated to
    // nothing out to the disk at its close: the whole copy, for nobody.
    m_fd.Reset();
    unlink(m_strFile.c_str());
}

Copy::~Copy() {
    m_fd.Reset();
    unlink(m_strFile.c_str());
}

int Copy::Opened() {
    if (m_fd) return 0;
    m_fd.Reset(open(m_strFile.c_str(), O_RDONLY | O_CLOEXEC));
    if (!m_fd) return errno;
    m_nFd = m_fd.Get();
    return 0;
}

int Copy::WaitFor(unsigned long long qwEnd) {
    if (qwEnd > m_dwSize) qwEnd = m_dwSize;
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        const int nOpen = Opened();
        if (m_bDone) return m_nErr != 0 ? m_nErr : nOpen;
        if (nOpen != 0 && nOpen != ENOENT) return nOpen;  // ENOENT: the receive has not begun
        struct stat st {};
        if (nOpen == 0 && fstat(m_fd.Get(), &st) == 0 && static_cast<unsigned long long>(st.st_size) >= qwEnd)
            return 0;
        // Woken as the data arrives; the time-out is only a backstop.
        m_arrived.wait_for(lock, std::chrono::milliseconds(50));
    }
}

void Copy::Finish(int nErr) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bDone = true;
        m_nErr = nErr;
    }
    m_arrived.notify_all();
}

bool Copy::Done() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bDone;
}

bool Copy::Failed() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bDone && m_nErr != 0;
}

std::shared_ptr<Copy> ReadCache::Find(const std::string &strKey, const QMX560_ENTRY &entry) {
    auto it = m_cache.find(strKey);
    if (it == m_cache.end() || it->second.lpCopy->Size() != entry.dwFileSize || it->second.wDate != entry.wWrtDate ||
        it->second.wTime != entry.wWrtTime || it->second.lpCopy->Failed())
        return nullptr;
    it->second.qwTick = ++m_qwTick;
    return it->second.lpCopy;
}

std::shared_ptr<Copy> ReadCache::Whole(const std::string &strKey) {
    auto it = m_cache.find(strKey);
    if (it == m_cache.end() || !it->second.lpCopy->Done() || it->second.lpCopy->Failed()) return nullptr;
    it->second.qwTick = ++m_qwTick;
    return it->second.lpCopy;
}

void ReadCache::Put(const std::string &strKey, std::shared_ptr<Copy> copy, const QMX560_ENTRY &entry) {
    m_cache[strKey] = Cached{std::move(copy), entry.wWrtDate, entry.wWrtTime, ++m_qwTick};
}

bool ReadCache::KeptTime(const std::string &strKey, const Copy *lpCopy, unsigned short *lpwDate,
                         unsigned short *lpwTime) const {
    auto it = m_cache.find(strKey);
    if (it == m_cache.end() || it->second.lpCopy.get() != lpCopy) return false;
    *lpwDate = it->second.wDate;
    *lpwTime = it->second.wTime;
    return true;
}

void ReadCache::Redated(const std::string &strKey, const QMX560_ENTRY &old, unsigned short wDate,
                        unsigned short wTime, time_t tTime) {
    auto it = m_cache.find(strKey);
    if (it != m_cache.end() && it->second.lpCopy->Size() == old.dwFileSize && it->second.wDate == old.wWrtDate &&
        it->second.wTime == old.wWrtTime) {
        it->second.wDate = wDate;
        it->second.wTime = wTime;
        it->second.lpCopy->SetTime(tTime);
    }
}

void ReadCache::Drop(const std::string &strKey) { m_cache.erase(strKey); }

void ReadCache::DropCopy(const std::string &strKey, const Copy *lpCopy) {
    auto it = m_cache.find(strKey);
    if (it != m_cache.end() && it->second.lpCopy.get() == lpCopy) m_cache.erase(it);
}

void ReadCache::Trim(unsigned long long qwComing) {
    for (;;) {
        unsigned long long qwTotal = qwComing;
        auto oldest = m_cache.end();
        for (auto it = m_cache.begin(); it != m_cache.end(); ++it) {
            qwTotal += it->second.lpCopy->Size();
            if (it->second.lpCopy->Readers() == 0 && it->second.lpCopy->Done() &&
                (oldest == m_cache.end() || it->second.qwTick < oldest->second.qwTick))
                oldest = it;
        }
        if (qwTotal <= m_qwLimit || oldest == m_cache.end()) return;
        m_cache.erase(oldest);
    }
}

}  // namespace qmx560::cli
