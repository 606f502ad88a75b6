#include "engine/WorkerThreads.h"

#include "platform/Processors.h"
#include "platform/SignalCleanup.h"

#include <algorithm>
#include <dirent.h>
#include <malloc.h>
#include <sys/resource.h>
#include <system_error>
#include <utility>

namespace {

// Descriptors open now in this process.
int OpenDescriptors() {
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr)
        return -1;
    int count = 0;
    while (const dirent* entry = ::readdir(dir))
        if (entry->d_name[0] != '.')
            ++count;
    ::closedir(dir);
    return count - 1; // the folder's own
}

// Large buffers held ahead come from the system and go back to it when freed, whichever thread
// frees them: glibc would otherwise raise its threshold after the first free and keep such
// buffers in the pools of the threads that made them, far past the budget.
void KeepLargeBuffersOutOfThePools() {
    static std::once_flag once;
    std::call_once(once, [] { ::mallopt(M_MMAP_THRESHOLD, 256 * 1024); });
}

} // namespace

int WorkerCount(int setting, std::size_t most) {
    int workers = setting;
    if (workers < 0) {
        const int processors = platform::UsableProcessors();
        workers = processors > 1 ? processors : 0;
    }
    return static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(workers), most));
}

int DescriptorsForWork() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        limit.rlim_cur = 1024;
    const auto most = static_cast<long long>(std::min<rlim_t>(limit.rlim_cur, 1 << 20));
    const int open = OpenDescriptors();
    // Unknown: as many again as the usual start of a program.
    const long long free = most - (open >= 0 ? open : 32);
    // Half of what is free, less a reserve: the work in its turn opens its files, folders and
    // scratch files, and a program with a window holds more.
    return static_cast<int>(std::max<long long>(0, free / 2 - 16));
}

WorkerPool::WorkerPool(const Settings& settings, NewWorker newWorker)
    : m_settings(settings), m_newWorker(std::move(newWorker)) {
    if (m_settings.workers <= 0)
        return;
    const int descriptors = DescriptorsForWork();
    const int each = std::max(1, m_settings.workerDescriptors);
    // Each worker keeps room for as many jobs ahead as it holds itself at work.
    const int workers = std::min(m_settings.workers, descriptors / (2 * each));
    if (workers <= 0)
        return;
    KeepLargeBuffersOutOfThePools();
    const platform::BlockTerminatingSignals inherited;
    for (int i = 0; i < workers; ++i) {
        try {
            m_threads.emplace_back([this] { Work(); });
        } catch (const std::system_error&) {
            break;
        }
    }
    m_descriptors = descriptors - static_cast<int>(m_threads.size()) * each;
}

WorkerPool::~WorkerPool() {
    Stop();
}

void WorkerPool::Stop() {
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    for (std::thread& t : m_threads)
        if (t.joinable())
            t.join();
}

bool WorkerPool::Fits(const WorkCost& cost) const {
    return m_held.memory + cost.memory <= m_settings.memory &&
           m_held.descriptors + cost.descriptors <= m_descriptors;
}

bool WorkerPool::CouldFit(const WorkCost& cost) const {
    return cost.memory <= m_settings.memory && cost.descriptors <= m_descriptors;
}

void WorkerPool::Queue(std::shared_ptr<PoolJob> job, const WorkCost& cost) {
    job->cost = cost;
    m_held.memory += cost.memory;
    m_held.descriptors += cost.descriptors;
    if (std::atomic<std::size_t>* peak = m_settings.peak) {
        std::size_t seen = *peak;
        while (m_held.memory > seen && !peak->compare_exchange_weak(seen, m_held.memory)) {
        }
    }
    m_todo.push_back(std::move(job));
}

void WorkerPool::Redo(std::shared_ptr<PoolJob> job) {
    job->done = false;
    m_todo.push_front(std::move(job));
}

void WorkerPool::Shrink(PoolJob& job, const WorkCost& now) {
    if (job.released)
        return;
    const std::size_t memory = std::min(now.memory, job.cost.memory);
    const int descriptors = std::min(now.descriptors, job.cost.descriptors);
    m_held.memory -= job.cost.memory - memory;
    m_held.descriptors -= job.cost.descriptors - descriptors;
    job.cost = {memory, descriptors};
}

void WorkerPool::Release(PoolJob& job) {
    if (job.done && job.gone && !job.released) {
        job.released = true;
        m_held.memory -= job.cost.memory;
        m_held.descriptors -= job.cost.descriptors;
    }
}

void WorkerPool::Drop(PoolJob& job) {
    job.gone = job.dropped = true;
    job.cancel = true;
    if (!job.started)
        job.done = true; // a worker that meets it skips it
    Release(job);
}

void WorkerPool::Taken(PoolJob& job) {
    job.gone = true;
    Release(job);
}

void WorkerPool::WaitDone(std::unique_lock<std::mutex>& lock, PoolJob& job,
                          std::chrono::milliseconds interval,
                          const std::function<void()>& waiting) {
    while (!job.done) {
        m_callerWaiting = true;
        const bool done = m_done.wait_for(lock, interval, [&] { return job.done; });
        m_callerWaiting = false;
        if (done)
            break;
        if (waiting) {
            lock.unlock();
            waiting();
            lock.lock();
        }
    }
}

void WorkerPool::Wake(bool all) {
    bool idle = false;
    {
        const std::lock_guard lock(m_mutex);
        idle = m_idle > 0 && !m_todo.empty();
    }
    if (!idle)
        return;
    if (all)
        m_wake.notify_all();
    else
        m_wake.notify_one();
}

void WorkerPool::Work() {
    const std::unique_ptr<PoolWorker> worker = m_newWorker();
    std::vector<std::shared_ptr<PoolJob>> batch;
    for (;;) {
        batch.clear();
        {
            std::unique_lock lock(m_mutex);
            ++m_idle;
            m_wake.wait(lock, [this] { return m_stopping || !m_todo.empty(); });
            --m_idle;
            if (m_stopping)
                return;
            // A share of what is waiting, so that every worker gets some.
            const std::size_t share = std::clamp<std::size_t>(
                m_todo.size() / m_threads.size(), 1, std::max<std::size_t>(1, m_settings.batch));
            std::int64_t bytes = 0;
            while (!m_todo.empty() && batch.size() < share &&
                   (m_settings.batchBytes <= 0 || bytes < m_settings.batchBytes)) {
                std::shared_ptr<PoolJob> job = std::move(m_todo.front());
                m_todo.pop_front();
                if (job->dropped) {
                    job->done = true;
                    Release(*job);
                    continue;
                }
                bytes += job->weight;
                batch.push_back(std::move(job));
            }
        }
        for (const std::shared_ptr<PoolJob>& job : batch) {
            // Started only now: until then the caller, when it comes to it first, takes it
            // back rather than wait behind the jobs before it in the batch.
            {
                const std::lock_guard lock(m_mutex);
                if (job->dropped) {
                    job->done = true;
                    Release(*job);
                    continue;
                }
                job->started = true;
                worker->Start(*job);
            }
            worker->Run(*job);
            bool again = false;
            bool wake = false;
            {
                const std::lock_guard lock(m_mutex);
                again = worker->Finish(*job);
                if (again) {
                    m_todo.push_front(job);
                    again = m_idle > 0;
                } else {
                    job->done = true;
                    Release(*job);
                    wake = m_callerWaiting;
                }
            }
            if (again)
                m_wake.notify_one();
            if (wake)
                m_done.notify_all();
        }
    }
}
