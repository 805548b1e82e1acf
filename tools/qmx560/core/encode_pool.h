// encode_pool.h - the workers that make files beside the session's thread (the
// encodes of sync --transcode run on N cores while the session's thread sends what
// is ready): jobs begun in the order they were added, each job's outcome held until
// the session's thread takes it, and no more outcomes held than a bound, so the
// files made ahead of the sends stay few. A job touches neither the session nor the
// library (its thread is a WorkerThread: a cancel there records nothing, its partial
// file is its own); Ctrl-C stops what runs (the job's own tool sees it) and begins
// nothing more. The pool's end drops what has not begun and waits for what runs.
#pragma once

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace qmx560::cli {

// The encoders run at once by default: the computer's online cores.
int DefaultJobs();

class EncodePool {
public:
    // nWorkers threads; at most nHeld outcomes waiting to be taken (0: twice the
    // workers) before a worker begins another job.
    explicit EncodePool(int nWorkers, int nHeld = 0);
    ~EncodePool();
    EncodePool(const EncodePool &) = delete;
    EncodePool &operator=(const EncodePool &) = delete;

    // Adds a job; its number (0, 1, ... in the order added).
    int Add(std::function<void()> job);
    // Whether job nJob has ended (well or with what it threw), or was dropped.
    bool Ended(int nJob);
    // How many jobs ended (the dropped ones not counted) and were added.
    int EndedCount();
    // Waits until one of the jobs has ended, at most dSeconds.
    void WaitForAny(const std::vector<int> &jobs, double dSeconds);
    // The outcome of job nJob, which has ended: throws on what it threw.
    void Take(int nJob);
    // Job nJob is not wanted: one not begun never runs, one running ends and its
    // outcome is dropped.
    void Drop(int nJob);

private:
    enum class State { Queued, Running, Ended, Taken, Dropped };
    struct Job {
        std::function<void()> run;
        State state = State::Queued;
        bool bDropWhenEnded = false;
        std::exception_ptr failure;
    };
    void Work();

    std::mutex m_mutex;
    std::condition_variable m_changed;  // a job ended, one was added or taken, or the end
    std::vector<Job> m_jobs;
    size_t m_nNext = 0;  // the first job that may not have begun
    int m_nHeld = 0;     // outcomes ended and not taken
    int m_nHeldBound;
    int m_nEnded = 0;
    bool m_bStop = false;
    std::vector<std::thread> m_workers;
};

}  // namespace qmx560::cli
