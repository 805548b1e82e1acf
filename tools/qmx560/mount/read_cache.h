// read_cache.h - the files received from the player for reading. A Copy is a host
// file the library receives into while its readers, on the FUSE threads, wait for
// the parts they ask for; the last owner (the cache or a reader) closes and
// removes it. The ReadCache keeps the copies by key with the entry each was
// received for, within a size limit, the least recently used going first; it is
// the library thread's.
#pragma once

#include <atomic>
#include <condition_variable>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "qmx560usb.h"
#include "unique_fd.h"

namespace qmx560::cli {

// Any thread.
class Copy {
public:
    // A copy into strFile, which must not be there yet (throws Errno when it cannot
    // be made): the receive makes it, an empty copy is made here.
    Copy(std::string strFile, unsigned int dwSize);
    ~Copy();
    Copy(const Copy &) = delete;
    Copy &operator=(const Copy &) = delete;

    const std::string &File() const { return m_strFile; }
    // Its descriptor for reading, once a WaitFor has returned 0 (-1 before).
    int Fd() const { return m_nFd; }
    unsigned int Size() const { return m_dwSize; }

    // Waits until the file's first qwEnd bytes (at most its size) have arrived or
    // the receive ended: 0, or the errno of a receive that failed (or of the file's
    // open for reading).
    int WaitFor(unsigned long long qwEnd);
    // On the library's thread: more has arrived; the receive ended (nErr 0: whole).
    void Arrived() { m_arrived.notify_all(); }
    void Finish(int nErr);
    bool Done();
    bool Failed();

    // The player's time of the file, for fstat by its readers on the FUSE threads.
    time_t Time() const { return m_tTime; }
    void SetTime(time_t tTime) { m_tTime = tTime; }

    // Open handles: counted up on the library's thread when a reader opens, down on
    // the FUSE thread at its close, so a receive running for nobody sees it at once.
    void AddReader() { ++m_nReaders; }
    void DropReader() { --m_nReaders; }
    int Readers() const { return m_nReaders; }

private:
    std::string m_strFile;
    unsigned int m_dwSize;
    UniqueFd m_fd;
    std::atomic<time_t> m_tTime{0};
    std::atomic<int> m_nReaders{0};
    std::mutex m_mutex;
    std::condition_variable m_arrived;
    bool m_bDone = false;
    int m_nErr = 0;
    std::atomic<int> m_nFd{-1};  // m_fd's, for the readers
    // Under m_mutex: m_fd opened once the receive has made the file; 0, or an errno
    // (ENOENT: not yet).
    int Opened();
};

// Library thread only.
class ReadCache {
public:
    explicit ReadCache(unsigned long long qwLimit) : m_qwLimit(qwLimit) {}

    // The copy of strKey when it holds the data of entry (its size and time, and
    // its receive did not fail), else null.
    std::shared_ptr<Copy> Find(const std::string &strKey, const QMX560_ENTRY &entry);
    // The copy of strKey when it was received whole, whatever the entry is now (the
    // player being away, nothing newer can be known), else null.
    std::shared_ptr<Copy> Whole(const std::string &strKey);
    // Keeps a copy made for entry, room made for it first.
    void Put(const std::string &strKey, std::shared_ptr<Copy> copy, const QMX560_ENTRY &entry);
    // The time of the entry copy is kept for (the one it was received for, or the
    // time set on it since); false when the cache keeps another copy of strKey.
    bool KeptTime(const std::string &strKey, const Copy *lpCopy, unsigned short *lpwDate,
                  unsigned short *lpwTime) const;
    // A time was set on the entry old of strKey: a copy of its bytes holds the
    // same bytes under the new time.
    void Redated(const std::string &strKey, const QMX560_ENTRY &old, unsigned short wDate, unsigned short wTime,
                 time_t tTime);
    // A copy's readers keep it; the next open receives the file again.
    void Drop(const std::string &strKey);
    // Drops lpCopy when it is the one kept for strKey.
    void DropCopy(const std::string &strKey, const Copy *lpCopy);
    void DropAll() { m_cache.clear(); }
    // Keeps the received files within the limit with qwComing bytes more, the least
    // recently used going first (files open for reading or arriving stay).
    void Trim(unsigned long long qwComing);

private:
    struct Cached {
        std::shared_ptr<Copy> lpCopy;
        unsigned short wDate = 0, wTime = 0;
        unsigned long long qwTick = 0;
    };
    unsigned long long m_qwLimit;
    std::map<std::string, Cached> m_cache;
    unsigned long long m_qwTick = 0;
};

}  // namespace qmx560::cli
