// notifier.cpp - the thread that tells the kernel of the mount's changes (see
// notifier.h).
#include "notifier.h"

#include <pthread.h>

#include <chrono>
#include <csignal>

#include "mount_paths.h"

namespace qmx560::cli {

// m_thread is the last member the class declares, so the mutex, the conditions, the queue and the
// flags exist before Loop touches them.
Notifier::Notifier(struct fuse *lpFuse, struct fuse_session *lpSession)
    : m_lpFuse(lpFuse), m_lpSession(lpSession), m_thread([this] { Loop(); }) {}

void Notifier::Invalidate(const std::string &strPath) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_bStop) return;
    m_paths.push_back(strPath);
    ++m_qwPosted;
    m_wake.notify_all();
}

void Notifier::Drain() {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The target is read once, so paths posted later do not prolong the wait: with 5 posted and 3
    // done it ends at 5, though a sixth is queued. A time-out returns just as a finished wait
    // does.
    const unsigned long long qwWanted = m_qwPosted;
    m_done.wait_for(lock, std::chrono::seconds(2), [&] { return m_bStop || m_qwDone >= qwWanted; });
}

bool Notifier::Stop() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bStop = true;
        m_wake.notify_all();
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    // A join would block for as long as the kernel holds Loop. After the detach Loop still uses
    // the members, so the object must stay alive when this returns false.
    if (!m_done.wait_for(lock, std::chrono::seconds(2), [&] { return m_bEnded; })) {
        lock.unlock();
        m_thread.detach();
        return false;
    }
    lock.unlock();
    m_thread.join();
    return true;
}

void Notifier::Loop() {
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
        Fuse().InvalidatePath(m_lpFuse, strPath.c_str());
        if (ParentOf(strPath) == "/" && strPath != "/") {
            std::string strLeaf = LeafOf(strPath);
            Fuse().NotifyInvalEntry(m_lpSession, FUSE_ROOT_ID, strLeaf.c_str(), strLeaf.size());
        }
        lock.lock();
        // Counted after the kernel calls return, so Drain waits for paths told, not merely taken
        // off the queue.
        ++m_qwDone;
        m_done.notify_all();
    }
    m_bEnded = true;
    m_done.notify_all();
}

}  // namespace qmx560::cli
