// encode_pool.cpp - the workers of sync --transcode's encodes (see encode_pool.h).
#include "encode_pool.h"

#include <chrono>

#include "host.h"
#include "interrupts.h"

namespace qmx560::cli {

int DefaultJobs() {
    // The processors online (0 when it cannot tell).
    const unsigned nCores = std::thread::hardware_concurrency();
    // At least one worker is needed, or no job would run.
    return nCores < 1 ? 1 : static_cast<int>(nCores);
}

EncodePool::EncodePool(int nWorkers, int nHeld) : m_nHeldBound(nHeld > 0 ? nHeld : 2 * nWorkers) {
    if (nWorkers < 1) nWorkers = 1;
    ReserveWorkers(static_cast<size_t>(nWorkers));
    // The workers start with Ctrl-C held back: the handler runs on the session's thread.
    host::InterruptsHeld held;
    for (int i = 0; i < nWorkers; ++i) m_workers.emplace_back([this] { Work(); });
}

EncodePool::~EncodePool() {
    {
        // The flag is set under the lock so that no worker can test it, miss the change and then
        // sleep through the notification. The block ends before the joins because the workers need
        // the mutex to finish.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bStop = true;
    }
    m_changed.notify_all();
    for (std::thread &worker : m_workers) worker.join();
}

int EncodePool::Add(std::function<void()> job) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Job added;
    added.run = std::move(job);
    m_jobs.push_back(std::move(added));
    // Workers and WaitForAny share one condition variable, so all are woken: a single wake could
    // go to a thread that has no use for the new job.
    m_changed.notify_all();
    // Jobs are never removed from m_jobs, so a number stays valid for the pool's life.
    return static_cast<int>(m_jobs.size() - 1);
}

bool EncodePool::Ended(int nJob) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const State state = m_jobs.at(static_cast<size_t>(nJob)).state;
    // A job already taken gives false here and no longer satisfies WaitForAny.
    return state == State::Ended || state == State::Dropped;
}

int EncodePool::EndedCount() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nEnded;
}

void EncodePool::WaitForAny(const std::vector<int> &jobs, double dSeconds) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The condition is tested before sleeping, so a job that has already ended returns at once. An
    // empty list can't satisfy it and waits the full time.
    m_changed.wait_for(lock, std::chrono::duration<double>(dSeconds), [&] {
        for (int nJob : jobs) {
            const State state = m_jobs.at(static_cast<size_t>(nJob)).state;
            if (state == State::Ended || state == State::Dropped) return true;
        }
        return false;
    });
}

void EncodePool::Take(int nJob) {
    std::exception_ptr failure;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        Job &job = m_jobs.at(static_cast<size_t>(nJob));
        // A job still queued or running, dropped or taken before returns quietly, so its outcome
        // is delivered once at most.
        if (job.state != State::Ended) return;
        job.state = State::Taken;
        --m_nHeld;
        failure = job.failure;
        job.failure = nullptr;
    }
    // The place just freed may let a worker resume that was stopped by the bound. This comes
    // before the rethrow, which would otherwise skip it.
    m_changed.notify_all();
    if (failure) std::rethrow_exception(failure);
}

void EncodePool::Drop(int nJob) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        Job &job = m_jobs.at(static_cast<size_t>(nJob));
        // A queued job is passed over by Work, a running one is only marked because it can't be
        // stopped from here, and an ended one gives its place back. A taken or dropped job stays
        // as it is.
        if (job.state == State::Queued) {
            job.state = State::Dropped;
        } else if (job.state == State::Running) {
            job.bDropWhenEnded = true;
        } else if (job.state == State::Ended) {
            job.state = State::Dropped;
            job.failure = nullptr;
            --m_nHeld;
        }
    }
    m_changed.notify_all();
}

void EncodePool::Work() {
    WorkerThread worker;
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        // The next job not begun, once the outcomes held leave room for it.
        while (m_nNext < m_jobs.size() && m_jobs[m_nNext].state != State::Queued) ++m_nNext;
        if (m_bStop) return;
        // Running jobs are not in m_nHeld, so the bound can be passed: with 2 workers, a bound of
        // 4 and 3 held, both may begin and leave 5.
        if (m_nNext >= m_jobs.size() || m_nHeld >= m_nHeldBound) {
            m_changed.wait(lock);
            continue;
        }
        const size_t nJob = m_nNext++;
        m_jobs[nJob].state = State::Running;
        // Moved out because Add may reallocate m_jobs while the job runs unlocked.
        std::function<void()> run = std::move(m_jobs[nJob].run);
        lock.unlock();
        std::exception_ptr failure;
        try {
            // After Ctrl-C nothing more begins: the job ends as cancelled at once.
            CheckInterrupt();
            run();
        } catch (...) {
            // An exception leaving the thread would end the program; it is kept for Take to
            // rethrow.
            failure = std::current_exception();
        }
        run = nullptr;  // what the job holds goes on this thread, outside the lock
        lock.lock();
        // Looked up afresh, since the vector may have moved during the run.
        Job &job = m_jobs[nJob];
        if (job.bDropWhenEnded) {
            job.state = State::Dropped;
        } else {
            job.state = State::Ended;
            job.failure = failure;
            ++m_nHeld;
            // Never lowered, not even when the outcome is later taken or dropped.
            ++m_nEnded;
        }
        m_changed.notify_all();
    }
}

}  // namespace qmx560::cli
