// notifier.h - the mount's word to the kernel that what it keeps of some paths is
// out of date (an entry went, changed or moved), told from a thread of its own:
// the kernel may wait for an operation of the same directory or file while it
// takes the news. Every path is given as the kernel was shown it (each spelling is
// a name of its own there): its attributes and pages go, and for an entry of the
// root its name too, so a name that went is not shown from the kernel's memory.
// Elsewhere a stale name reaches the mount again, whose answer is current.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "fuse_loader.h"
#include "mount_settings.h"

namespace qmx560::cli {

class Notifier : public KernelSide {
public:
    Notifier(struct fuse *lpFuse, struct fuse_session *lpSession);
    Notifier(const Notifier &) = delete;
    Notifier &operator=(const Notifier &) = delete;

    void Invalidate(const std::string &strPath) override;
    void Drain() override;
    bool Ended() const override { return Fuse().SessionExited(m_lpSession) != 0; }
    // Ends the thread; false when it is held in the kernel (the mount's end frees
    // it, and the notifier must then outlive the connection).
    bool Stop();

private:
    void Loop();

    struct fuse *m_lpFuse;
    struct fuse_session *m_lpSession;
    std::mutex m_mutex;
    std::condition_variable m_wake, m_done;
    std::deque<std::string> m_paths;
    unsigned long long m_qwPosted = 0, m_qwDone = 0;
    bool m_bStop = false, m_bEnded = false;
    std::thread m_thread;
};

}  // namespace qmx560::cli
