#include "engine/ParallelExpander.h"

#include "engine/Gzip.h"
#include "engine/MemberExpander.h"
#include "engine/WorkerThreads.h"
#include "platform/AtomicFile.h"
#include "platform/Errors.h"
#include "platform/FileStream.h"
#include "platform/FileSys.h"
#include "platform/FolderBelow.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <utility>

namespace {

constexpr int kNotWritten = 102;

// A worker claims a few neighbouring members at once: one hand-off for several small files,
// and their data mostly in one read of its expander's window.
constexpr std::size_t kBatchMembers = 16;
constexpr std::int64_t kBatchBytes = 256 * 1024;

int& WorkersSetting() {
    static int workers = -1;
    return workers;
}

std::size_t& BudgetSetting() {
    static std::size_t budget = ParallelExpander::kDefaultBudget;
    return budget;
}

std::atomic<std::size_t>& PeakHeld() {
    static std::atomic<std::size_t> peak{0};
    return peak;
}

// The expanded bytes, refused once the caller no longer wants them: a stop does not wait for
// a large member to be expanded whole.
class CancellableSink final : public PackSink {
public:
    CancellableSink(PackedData& data, const std::atomic<bool>& cancel)
        : m_data(data), m_cancel(cancel) {}
    void Put(const void* data, std::size_t n) override {
        if (m_cancel.load(std::memory_order_relaxed))
            throw platform::StreamWriteError();
        m_data.Put(data, n);
    }

private:
    PackedData& m_data;
    const std::atomic<bool>& m_cancel;
};

} // namespace

int WriteExpanded(ExpandedMember& member, platform::FileStream& dest, TGzip* progress,
                  int* writeError) {
    if (member.code != 0)
        return member.code;
    if (progress != nullptr)
        progress->BeginProgress();
    std::int64_t size = 0;
    try {
        if (member.unnamed) {
            size = member.unnamed->Size();
            member.unnamed->Seek(0);
            platform::CopyStreamBytes(*member.unnamed, dest, size);
        } else if (member.data->InMemory()) {
            size = member.data->Size();
            dest.Write(member.data->Bytes(), static_cast<std::size_t>(size));
        } else {
            size = member.data->Size();
            platform::CopyStreamBytes(member.data->Rewound(), dest, size);
        }
    } catch (const platform::Error& e) {
        if (writeError != nullptr)
            *writeError = e.sysError();
        return kNotWritten;
    }
    if (progress != nullptr && size > 0)
        progress->FollowProgress(size, size);
    return 0;
}

struct ParallelExpander::Job {
    std::size_t index = 0;
    Span span;
    std::atomic<bool> cancel{false};
    // Under the expander's mutex:
    bool started = false;
    bool done = false;
    bool gone = false; // taken or dropped by the caller
    std::size_t held = 0;
    ExpandedMember result;
};

void ParallelExpander::SetWorkersForTesting(int workers) {
    WorkersSetting() = workers;
}

void ParallelExpander::SetBudgetForTesting(std::size_t budget) {
    BudgetSetting() = budget > 0 ? budget : kDefaultBudget;
    PeakHeld() = 0;
}

std::size_t ParallelExpander::PeakHeldForTesting() {
    return PeakHeld();
}

ParallelExpander::ParallelExpander(const platform::FileStream& archive, int folderFd,
                                   std::string folder, std::vector<Span> plan, int anchorFd,
                                   mode_t mode, std::string anchorPath)
    : m_archive(archive), m_folderFd(folderFd), m_folder(std::move(folder)),
      m_plan(std::move(plan)), m_anchorFd(anchorFd), m_anchorPath(std::move(anchorPath)),
      m_mode(mode), m_budget(BudgetSetting()) {
    // No more workers than members to share.
    StartWorkers(m_threads,
                 WorkerCount(WorkersSetting(), m_plan.size() > 1 ? m_plan.size() - 1 : 0),
                 [this] { Work(); });
}

ParallelExpander::~ParallelExpander() {
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
        for (const auto& job : m_ahead)
            job->cancel = true;
    }
    m_wake.notify_all();
    for (std::thread& t : m_threads)
        t.join();
}

void ParallelExpander::Drop(Job& job) {
    job.gone = true;
    job.cancel = true;
    if (job.done) {
        m_held -= job.held;
        job.held = 0;
        job.result = ExpandedMember{};
    }
}

void ParallelExpander::QueueAhead() {
    // Each member expanded into a nameless file holds a descriptor until its turn.
    const std::size_t maxAhead = (Unnamed() ? 16 : 64) * m_threads.size();
    bool queued = false;
    {
        const std::lock_guard lock(m_mutex);
        // Refilled by halves: each refill wakes the idle workers once, not once per member.
        if (m_ahead.size() > maxAhead / 2)
            return;
        while (m_nextQueued < m_plan.size() && m_ahead.size() < maxAhead) {
            // A large member would only overflow into the work folder: the caller expands it
            // straight into its place, as before.
            if (!Unnamed() &&
                m_plan[m_nextQueued].packedSize > static_cast<std::int64_t>(kMemberLimit)) {
                ++m_nextQueued;
                continue;
            }
            auto job = std::make_shared<Job>();
            job->index = m_nextQueued;
            job->span = m_plan[m_nextQueued];
            ++m_nextQueued;
            m_ahead.push_back(job);
            m_todo.push_back(std::move(job));
            queued = true;
        }
        queued = queued && m_idle > 0;
    }
    if (queued)
        m_wake.notify_all();
}

std::optional<ExpandedMember> ParallelExpander::Take(std::size_t index, std::int64_t offset,
                                                     std::int64_t packedSize) {
    if (m_threads.empty())
        return std::nullopt;
    {
        const std::lock_guard lock(m_mutex);
        // The first member asked for is the caller's own: the workers start after it.
        if (m_nextQueued <= index)
            m_nextQueued = index + 1;
    }
    QueueAhead();
    std::shared_ptr<Job> job;
    ExpandedMember result;
    {
        std::unique_lock lock(m_mutex);
        const bool wasOver = m_held > m_budget;
        while (!m_ahead.empty() && m_ahead.front()->index < index) {
            Drop(*m_ahead.front());
            m_ahead.pop_front();
        }
        if (m_ahead.empty() || m_ahead.front()->index != index)
            return std::nullopt;
        job = m_ahead.front();
        m_ahead.pop_front();
        // Not started, or not the data found now: the caller expands it itself.
        if (!job->started || job->span.offset != offset || job->span.packedSize != packedSize) {
            Drop(*job);
            return std::nullopt;
        }
        while (!job->done) {
            m_callerWaiting = true;
            m_done.wait(lock);
        }
        m_callerWaiting = false;
        result = std::move(job->result);
        m_held -= job->held;
        job->held = 0;
        job->gone = true;
        if (wasOver && m_held <= m_budget && m_idle > 0)
            m_wake.notify_all();
    }
    // What could not be kept ahead (the work folder full, memory short) is no fault of the
    // member: the caller expands it itself, and the errors are its own.
    if (result.error || result.code == kNotWritten)
        return std::nullopt;
    return result;
}

// The folder a member's file is made in ahead: its own folder when it is there, else the
// nearest folder above it that is, in which the caller will make the missing ones; a file made
// there takes the group and default permissions that one made in its turn would.
platform::FolderHandle ParallelExpander::OpenNearest(const std::string& folder) const {
    if (m_anchorFd == kTargetFolders) {
        for (std::string path = folder; path.size() > 1;
             path = platform::ExtractFilePath(path.substr(0, path.size() - 1))) {
            // Through no link another user could have planted, as the caller walks them.
            platform::FolderBelow open = platform::OpenFolderByPath(path, false);
            if (open.Folder.IsOpen() || open.Error != ENOENT)
                return std::move(open.Folder);
        }
        return {};
    }
    if (!folder.starts_with(m_anchorPath))
        return {};
    // Below the chosen folder nothing that exists there is followed.
    std::string relative = folder.substr(m_anchorPath.size());
    for (;;) {
        platform::FolderBelow below = platform::OpenFolderBelow(m_anchorFd, relative, false);
        if (below.Folder.IsOpen() || below.Error != ENOENT || relative.empty())
            return std::move(below.Folder);
        // What is there of the path: up to the component that is missing.
        relative = platform::ExtractFilePath(below.Failed);
    }
}

bool ParallelExpander::ExpandUnnamed(TMemberExpander& expander, const Job& job,
                                     const std::string& target, ExpandedMember& result,
                                     FolderCache& folders) {
    // The last folder is kept, members of one folder following one another.
    const std::string path = platform::ExtractFilePath(job.span.target);
    if (path.empty())
        return true;
    if (path != folders.path) {
        folders.path = path;
        folders.handle = OpenNearest(path);
    }
    if (!folders.handle.IsOpen())
        return true;
    const int fd =
        ::openat(folders.handle.Get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, m_mode & 07777);
    if (fd < 0)
        // A file system without such files takes none anywhere: memory from now on.
        return errno != EOPNOTSUPP;
    platform::FileStream file(fd, target);
    // The mode asked for whatever the umask, as every road of the restore gives it.
    if (!platform::IsMadeThere(m_mode) && ::fchmod(fd, m_mode & 07777) != 0)
        return true;
    result.code = expander.Expand(job.span.offset, job.span.packedSize, file);
    result.unnamed.emplace(std::move(file));
    return true;
}

void ParallelExpander::Work() {
    TMemberExpander expander(m_archive);
    FolderCache folders;
    // What errors call an overflow file of the run's folder.
    const std::string label = m_folder + "expanded";
    std::vector<std::shared_ptr<Job>> batch;
    for (;;) {
        batch.clear();
        {
            std::unique_lock lock(m_mutex);
            ++m_idle;
            m_wake.wait(lock,
                        [this] { return m_stopping || (!m_todo.empty() && m_held <= m_budget); });
            --m_idle;
            if (m_stopping)
                return;
            // A share of what is waiting, so that every worker gets some.
            const std::size_t share = std::clamp<std::size_t>(m_todo.size() / m_threads.size(),
                                                              std::size_t{1}, kBatchMembers);
            std::int64_t bytes = 0;
            while (!m_todo.empty() && batch.size() < share && bytes < kBatchBytes) {
                std::shared_ptr<Job> job = std::move(m_todo.front());
                m_todo.pop_front();
                if (job->gone)
                    continue; // taken back by the caller
                bytes += job->span.packedSize;
                batch.push_back(std::move(job));
            }
        }
        for (const std::shared_ptr<Job>& job : batch) {
            // Started only now: until then the caller, when it comes to it first, takes it
            // back rather than wait behind the members before it in the batch.
            {
                const std::lock_guard lock(m_mutex);
                if (job->gone)
                    continue;
                job->started = true;
            }
            ExpandedMember result;
            const std::string& target = job->span.target.empty() ? label : job->span.target;
            if (!job->cancel && Unnamed() && !m_unnamedRefused) {
                try {
                    if (!ExpandUnnamed(expander, *job, target, result, folders))
                        m_unnamedRefused = true; // such files cannot be made there: memory
                } catch (...) {
                    result = ExpandedMember{};
                    result.error = std::current_exception();
                }
            }
            if (!job->cancel && !result.unnamed && !result.error) {
                try {
                    const std::size_t limit = std::min(kMemberLimit, m_budget);
                    const auto packed = static_cast<std::size_t>(std::clamp<std::int64_t>(
                        job->span.packedSize, 0, static_cast<std::int64_t>(limit)));
                    result.data =
                        std::make_unique<PackedData>(limit, m_folderFd, label, 4 * packed + 4096);
                    CancellableSink sink(*result.data, job->cancel);
                    result.code = expander.Expand(job->span.offset, job->span.packedSize, sink);
                } catch (...) {
                    result = ExpandedMember{};
                    result.error = std::current_exception();
                }
            }
            bool wake = false;
            {
                const std::lock_guard lock(m_mutex);
                job->done = true;
                if (!job->gone) {
                    job->held = result.data && result.data->InMemory()
                                    ? static_cast<std::size_t>(result.data->Size())
                                    : 0;
                    m_held += job->held;
                    std::size_t peak = PeakHeld();
                    while (m_held > peak && !PeakHeld().compare_exchange_weak(peak, m_held)) {
                    }
                    job->result = std::move(result);
                }
                wake = m_callerWaiting;
            }
            if (wake)
                m_done.notify_all();
        }
    }
}
