// library_thread.h - the one thread of the mount that calls the library. It owns
// its context (the session and every table the library's results feed), which is
// reached through the jobs it runs and nowhere else: the FUSE threads hand it
// every operation that reaches the player or those tables and wait for the
// result, so the calls are serialised (a caller that finds it idle runs its job
// itself, the thread held off meanwhile). Jobs may also be queued for later (the
// look for a player that went away).
#pragma once

#include <pthread.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace qmx560::cli {

template <class Context>
class LibraryThread {
public:
    using Job = std::function<void(Context &)>;

    // The context is made with this thread (to post further jobs on) and args.
    template <class... Args>
    explicit LibraryThread(Args &&...args) : m_context(*this, std::forward<Args>(args)...) {
        m_thread = std::thread([this] { Loop(); });
    }
    // Runs every job still queued, then ends.
    ~LibraryThread() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_bStop = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
    LibraryThread(const LibraryThread &) = delete;
    LibraryThread &operator=(const LibraryThread &) = delete;

    // Queues a job to run after those already waiting.
    void Post(Job job) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_jobs.push_back(std::move(job));
        }
        m_wake.notify_all();
    }
    // Queues a job to run when no other waits (work ahead of what may be asked);
    // the thread's end drops those not run.
    void PostIdle(Job job) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_idle.push_back(std::move(job));
        }
        m_wake.notify_all();
    }
    // Queues a job to run once tDelay has passed (as one queued then); the thread's
    // end drops those not due yet.
    void PostAfter(std::chrono::milliseconds tDelay, Job job) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_timed.emplace(std::chrono::steady_clock::now() + tDelay, std::move(job));
        }
        m_wake.notify_all();
    }
    // Runs a job and returns its result (-EIO for what it throws). When the thread
    // is idle and no job waits, the caller runs it itself, the thread held off
    // meanwhile (one job at a time either way, in the order they came): a call
    // then costs no hand-over between threads. poll, when given, is called on the
    // waiting thread every few milliseconds while the job runs on the thread (to
    // look for an interrupt of the caller's request); a job its caller runs calls
    // it itself as it goes.
    int Call(const std::function<int(Context &)> &job, const std::function<void()> &poll = nullptr) {
        int nResult = 0;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            if (!m_bBusy && m_jobs.empty()) {
                m_bBusy = true;
                lock.unlock();
                nResult = Run(job);
                lock.lock();
                m_bBusy = false;
                // The thread sleeps until a job is queued: woken only for one.
                const bool bQueued = !m_jobs.empty() || !m_idle.empty();
                lock.unlock();
                if (bQueued) m_wake.notify_all();
                return nResult;
            }
        }
        bool bDone = false;
        Post([&](Context &context) {
            nResult = Run(job, context);
            std::lock_guard<std::mutex> lock(m_mutex);
            bDone = true;
            m_done.notify_all();
        });
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!poll) {
            m_done.wait(lock, [&] { return bDone; });
            return nResult;
        }
        while (!m_done.wait_for(lock, std::chrono::milliseconds(20), [&] { return bDone; })) {
            lock.unlock();
            poll();
            lock.lock();
        }
        return nResult;
    }

private:
    int Run(const std::function<int(Context &)> &job) { return Run(job, m_context); }
    static int Run(const std::function<int(Context &)> &job, Context &context) {
        try {
            return job(context);
        } catch (...) {  // the operations' guard has caught what it knows
            return -EIO;
        }
    }

    void Loop() {
        // Signals (Ctrl-C, the unmount) are the FUSE loop's.
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, nullptr);
        for (;;) {
            Job job;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                // A job a caller runs itself ends first; a timed job joins the queue
                // when it is due.
                for (;;) {
                    const auto tNow = std::chrono::steady_clock::now();
                    while (!m_bStop && !m_timed.empty() && m_timed.begin()->first <= tNow) {
                        m_jobs.push_back(std::move(m_timed.begin()->second));
                        m_timed.erase(m_timed.begin());
                    }
                    if (!m_bBusy && (m_bStop || !m_jobs.empty() || !m_idle.empty())) break;
                    if (m_bStop || m_timed.empty())
                        m_wake.wait(lock);
                    else
                        m_wake.wait_until(lock, m_timed.begin()->first);
                }
                std::deque<Job> &from = m_jobs.empty() && !m_bStop ? m_idle : m_jobs;
                if (from.empty()) return;  // stopped, and every job done
                job = std::move(from.front());
                from.pop_front();
                m_bBusy = true;
            }
            try {
                job(m_context);
            } catch (...) {  // a receive's guard has caught what it knows; the thread goes on
            }
            std::lock_guard<std::mutex> lock(m_mutex);
            m_bBusy = false;
        }
    }

    Context m_context;  // reached by the jobs alone
    std::mutex m_mutex;
    std::condition_variable m_wake, m_done;
    std::deque<Job> m_jobs, m_idle;
    std::multimap<std::chrono::steady_clock::time_point, Job> m_timed;
    bool m_bStop = false;
    bool m_bBusy = false;  // a job runs, on the thread or on a caller's
    std::thread m_thread;
};

}  // namespace qmx560::cli
