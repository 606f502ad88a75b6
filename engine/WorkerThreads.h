#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// The workers of the packer and of the expander: pure work beside the thread that reports.

// How many workers a setting asks for: its number, or with a negative setting one per usable
// processor, none on a single processor (everything on the caller's thread, as one road);
// never more than most.
int WorkerCount(int setting, std::size_t most);

// The descriptors the work of one pool may hold at once, its workers' own included: a share of
// those the process may still open (its limit less those open now), the rest kept for the
// work done in its turn and for the rest of the program.
int DescriptorsForWork();

// What a job holds from when it is queued until its caller is done with it.
struct WorkCost {
    std::size_t memory = 0;
    int descriptors = 0;
};

// A job of an ordered pool; the owner's jobs derive from it.
struct PoolJob {
    virtual ~PoolJob() = default;
    std::atomic<bool> cancel{false};
    // Bytes the job reads, for the share a worker takes at once.
    std::int64_t weight = 0;
    // Under the pool's lock:
    bool started = false;
    bool done = false;
    bool gone = false;    // the caller is done with it: taken or dropped
    bool dropped = false; // its result is not wanted; skipped when not started
    bool released = false;
    WorkCost cost; // reserved from the budget when queued, given back once done and gone
};

// What one worker thread does, with its own state (a deflate stream, an expander).
class PoolWorker {
public:
    virtual ~PoolWorker() = default;
    // Under the pool's lock, as the job starts (started is set).
    virtual void Start(PoolJob& job) = 0;
    // Off the lock: the work itself, its result kept here.
    virtual void Run(PoolJob& job) = 0;
    // Under the lock once it has run: gives the result to the job, or drops it when the job
    // was dropped meanwhile; true to queue the job again, first, rather than finish it.
    virtual bool Finish(PoolJob& job) = 0;
};

// Workers that do the jobs one caller queues, in the order queued, for that caller to take
// back in order. The memory and descriptors a job may hold are reserved from the pool's budget
// when it is queued, and given back only once the job is done and the caller is done with it:
// what is held ahead never passes the budget, however many workers there are. The workers take
// no terminating signal: its clean-up runs on the caller's thread.
class WorkerPool {
public:
    struct Settings {
        // Workers asked for; fewer when the system refuses threads or the descriptors are short.
        int workers = 0;
        // The memory jobs may hold ahead.
        std::size_t memory = 0;
        // Descriptors a worker holds while it works (the file it reads, a folder it keeps).
        int workerDescriptors = 1;
        // Most jobs a worker takes at once, and the most bytes they read (0: no bound).
        std::size_t batch = 16;
        std::int64_t batchBytes = 0;
        // The largest reservation held, kept there (a test seam).
        std::atomic<std::size_t>* peak = nullptr;
    };
    using NewWorker = std::function<std::unique_ptr<PoolWorker>()>;

    WorkerPool(const Settings& settings, NewWorker newWorker);
    // Stop() must have been called: the workers call back into their owner.
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Ends the workers, once the job each is on is done; the owner cancels its jobs first.
    void Stop();
    int Workers() const { return static_cast<int>(m_threads.size()); }

    std::mutex& Mutex() { return m_mutex; }

    // Under the lock:
    // Whether a job of that cost fits in what is left of the budget.
    bool Fits(const WorkCost& cost) const;
    // Whether it would fit in the whole budget, nothing else held.
    bool CouldFit(const WorkCost& cost) const;
    // Reserves its cost and queues the job after the others (a job that does not fit is
    // refused by the caller before, with Fits).
    void Queue(std::shared_ptr<PoolJob> job, const WorkCost& cost);
    // A job done and not taken is queued again, first, to be done anew.
    void Redo(std::shared_ptr<PoolJob> job);
    // Gives back part of a job's reservation, once what it holds is known.
    void Shrink(PoolJob& job, const WorkCost& now);
    // The caller does not want the job: it is cancelled, and skipped when not started.
    void Drop(PoolJob& job);
    // The caller has taken the job's result.
    void Taken(PoolJob& job);
    // Waits until the job is done; every interval, when waiting is given, calls it off the lock.
    void WaitDone(std::unique_lock<std::mutex>& lock, PoolJob& job,
                  std::chrono::milliseconds interval = std::chrono::milliseconds(40),
                  const std::function<void()>& waiting = {});
    std::size_t Waiting() const { return m_todo.size(); }
    bool HasIdle() const { return m_idle > 0; }
    std::size_t HeldMemory() const { return m_held.memory; }
    // The descriptors left for jobs ahead, the workers' own set aside.
    int DescriptorsLeft() const { return m_descriptors - m_held.descriptors; }

    // Off the lock: wakes one idle worker, or all of them, for what was queued.
    void Wake(bool all);

private:
    void Work();
    void Release(PoolJob& job);

    const Settings m_settings;
    NewWorker m_newWorker;
    int m_descriptors = 0;

    std::mutex m_mutex;
    std::condition_variable m_wake; // work to do, or the end
    std::condition_variable m_done; // a job the caller waits for is done
    bool m_stopping = false;
    bool m_callerWaiting = false;
    int m_idle = 0;
    WorkCost m_held;
    std::deque<std::shared_ptr<PoolJob>> m_todo; // queued and not started
    std::vector<std::thread> m_threads;
};
