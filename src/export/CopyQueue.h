// SPDX-License-Identifier: GPL-3.0-or-later
// The threads that copy prepared streams into their files while the walk prepares the next ones.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "export/StreamCopy.h"

namespace varnel {

// Copies prepared streams into their files on worker threads while the walk prepares the next
// ones. The walk alone names and creates files, so names never race; it hands the jobs over in
// batches (one hand-over for many small files) and takes them back in the order it handed them
// over. At most kMaxBatches are held.
using CopyBatch = std::vector<std::unique_ptr<CopyJob>>;
class CopyQueue {
public:
    static constexpr std::size_t kMaxBatches = 4;

    CopyQueue(unsigned threads, bool hash) : hash_(hash) {
        try {
            for (unsigned i = 0; i < threads; ++i) workers_.emplace_back([this] { work(); });
        } catch (...) {
            close();
            throw;
        }
    }
    ~CopyQueue() { close(); }
    CopyQueue(const CopyQueue&) = delete;
    CopyQueue& operator=(const CopyQueue&) = delete;

    bool empty() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return jobs_.empty();
    }
    bool full() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return jobs_.size() >= kMaxBatches;
    }
    // Takes the jobs out of batch only once there is room for them: when that fails (out of
    // memory), batch still holds them, for the caller to remove their files.
    void push(CopyBatch& batch) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            jobs_.emplace_back();
            jobs_.back().jobs = std::move(batch);
        }
        wake_.notify_one();
    }
    // The oldest batch once its copies have ended; empty when none is held, or when the oldest
    // has not ended within `wait`.
    CopyBatch takeOldest(std::chrono::milliseconds wait) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (jobs_.empty() || !ended_.wait_for(lock, wait, [this] { return jobs_.front().state == State::Ended; }))
            return {};
        CopyBatch batch = std::move(jobs_.front().jobs);
        jobs_.pop_front();
        return batch;
    }
    // Ends every copy: those not begun at once, those under way after their current piece.
    void stopAll() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
            for (Entry& entry : jobs_)
                if (entry.state == State::Waiting) {
                    for (auto& job : entry.jobs) job->stopped = true;
                    entry.state = State::Ended;
                }
        }
        ended_.notify_all();
    }
    // Bytes copied by jobs not yet taken back... and by those taken back (the walk subtracts them).
    std::atomic<std::uint64_t> copied{0};

private:
    enum class State { Waiting, Copying, Ended };
    struct Entry {
        CopyBatch jobs;
        State state = State::Waiting;
    };

    void work() {
        PieceBuffer buffer;  // this thread's, for hashed copies
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            Entry* next = nullptr;
            wake_.wait(lock, [&] {
                if (closing_) return true;
                for (Entry& entry : jobs_)
                    if (entry.state == State::Waiting) {
                        next = &entry;
                        return true;
                    }
                return false;
            });
            if (closing_) return;
            next->state = State::Copying;
            lock.unlock();
            for (auto& job : next->jobs) {
                try {
                    copyJob(*job, hash_, buffer, copied, nullptr, stop_);
                } catch (...) {
                    job->failure = std::current_exception();
                }
            }
            lock.lock();
            // The walk takes back only ended jobs, so the entry is still where it was.
            next->state = State::Ended;
            ended_.notify_all();
        }
    }

    void close() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            closing_ = true;
            stop_ = true;
        }
        wake_.notify_all();
        for (std::thread& worker : workers_) worker.join();
        workers_.clear();
    }

    const bool hash_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;   // a job to copy, or closing
    std::condition_variable ended_;  // a copy ended
    std::deque<Entry> jobs_;         // in the order handed over
    std::atomic<bool> stop_{false};
    bool closing_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace varnel
