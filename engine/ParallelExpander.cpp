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
#include <sys/statvfs.h>
#include <utility>

namespace {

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
    if (member.code != GzipResult::Done)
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
        return GzipResult::NotWhole;
    }
    if (progress != nullptr && size > 0)
        progress->FollowProgress(size, size);
    return GzipResult::Done;
}

struct ParallelExpander::Job : PoolJob {
    std::size_t index = 0;
    Span span;
    // The bytes expected from its gzip trailer, and the room they take on disk.
    std::int64_t expected = 0;
    std::int64_t room = 0;
    // Under the pool's lock: expanded whole into a nameless file, its room taken already.
    bool onDisk = false;
    ExpandedMember result;
};

namespace {

// The room a file of that size takes on disk: whole blocks, and one for what describes it.
std::int64_t RoomOf(std::int64_t size) {
    constexpr std::int64_t kBlock = 4096;
    return (std::max<std::int64_t>(size, 0) + kBlock - 1) / kBlock * kBlock + kBlock;
}

// Room left free on a disk beside what the members need: its own records, another writer.
constexpr std::int64_t kRoomMargin = 1 << 20;

// The expanded bytes, refused past what was reserved for them: a member larger than its
// trailer said is expanded again in its turn.
class CappedFileSink final : public PackSink {
public:
    CappedFileSink(platform::FileStream& file, std::int64_t cap, const std::atomic<bool>& cancel)
        : m_file(file), m_left(cap), m_cancel(cancel) {}
    void Put(const void* data, std::size_t n) override {
        if (m_cancel.load(std::memory_order_relaxed) || static_cast<std::int64_t>(n) > m_left)
            throw platform::StreamWriteError();
        m_file.Write(data, n);
        m_left -= static_cast<std::int64_t>(n);
    }

private:
    platform::FileStream& m_file;
    std::int64_t m_left;
    const std::atomic<bool>& m_cancel;
};

} // namespace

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

// One worker's expander, its last folder, and what it made of the job it is on.
class ParallelExpander::Worker final : public PoolWorker {
public:
    explicit Worker(ParallelExpander& owner) : m_owner(owner), m_expander(owner.m_archive) {}

    void Start(PoolJob&) override {}

    void Run(PoolJob& base) override {
        Job& job = static_cast<Job&>(base);
        m_result = ExpandedMember{};
        m_onDisk = false;
        if (job.cancel)
            return;
        const std::string& target = job.span.target.empty() ? m_label : job.span.target;
        if (job.cost.descriptors > 0 && !m_owner.m_unnamedRefused) {
            try {
                m_onDisk = ExpandUnnamed(job, target);
            } catch (...) {
                m_result = ExpandedMember{};
                m_result.error = std::current_exception();
                return;
            }
        }
        if (m_onDisk || job.cancel)
            return;
        if (job.cost.memory == 0) {
            // No room for it on its disk, and too large for memory: left for its turn.
            m_result.code = GzipResult::NotWhole;
            return;
        }
        try {
            // No overflow file: what is larger than its trailer said waits for its turn.
            const std::size_t limit = job.cost.memory;
            m_result.data = std::make_unique<PackedData>(limit, -1, target, limit);
            CancellableSink sink(*m_result.data, job.cancel);
            m_result.code = m_expander.Expand(job.span.offset, job.span.packedSize, sink);
        } catch (...) {
            m_result = ExpandedMember{};
            m_result.error = std::current_exception();
        }
    }

    bool Finish(PoolJob& base) override {
        Job& job = static_cast<Job&>(base);
        ExpandedMember result = std::move(m_result);
        if (job.dropped)
            return false;
        if (m_onDisk) {
            job.onDisk = result.code == GzipResult::Done;
            m_owner.m_pool->Shrink(job, {0, job.cost.descriptors});
        } else {
            const std::size_t held =
                result.data && result.data->InMemory() ? result.data->Held() : 0;
            m_owner.m_pool->Shrink(job, {held, 0});
        }
        job.result = std::move(result);
        return false;
    }

private:
    // Expands the job into a nameless file beside its target when its disk has room for it
    // and the members before it; false, with nothing made, otherwise.
    bool ExpandUnnamed(Job& job, const std::string& target);

    ParallelExpander& m_owner;
    TMemberExpander m_expander;
    // The last folder, kept: members of one folder follow one another.
    std::string m_folderPath;
    platform::FolderHandle m_folderHandle;
    // What errors call a member without a target.
    const std::string m_label = m_owner.m_folder + "expanded";
    ExpandedMember m_result;
    bool m_onDisk = false;
};

ParallelExpander::ParallelExpander(const platform::FileStream& archive, std::string folder,
                                   std::vector<Span> plan, int anchorFd, mode_t mode,
                                   std::string anchorPath)
    : m_archive(archive), m_folder(std::move(folder)), m_plan(std::move(plan)),
      m_anchorMode(anchorFd >= 0 ? 0 : anchorFd), m_anchorFd(anchorFd),
      m_anchorPath(std::move(anchorPath)), m_mode(mode), m_budget(BudgetSetting()) {
    WorkerPool::Settings settings;
    // No more workers than members to share.
    settings.workers = WorkerCount(WorkersSetting(), m_plan.size() > 1 ? m_plan.size() - 1 : 0);
    settings.memory = m_budget;
    // The folder a worker keeps.
    settings.workerDescriptors = 1;
    // A few neighbouring members at once: one hand-off for several small files, and their data
    // mostly in one read of the expander's window.
    settings.batch = kBatchMembers;
    settings.batchBytes = kBatchBytes;
    settings.peak = &PeakHeld();
    m_pool =
        std::make_unique<WorkerPool>(settings, [this] { return std::make_unique<Worker>(*this); });
}

ParallelExpander::~ParallelExpander() {
    {
        const std::lock_guard lock(m_pool->Mutex());
        for (const auto& job : m_ahead)
            job->cancel = true;
    }
    m_pool->Stop();
}

void ParallelExpander::AnchorMade(int fd) {
    if (m_anchorMode == kAnchorLater)
        m_anchorFd = fd;
}

std::int64_t ParallelExpander::ExpectedSize(const Span& span) const {
    // Header and trailer at least: shorter data is stored as it is.
    constexpr std::int64_t kSmallestMember = 18;
    if (span.packedSize < kSmallestMember)
        return std::max<std::int64_t>(span.packedSize, 0);
    // The trailer's length is the size modulo 2^32 of the last gzip member of the data.
    std::uint8_t trailer[4];
    try {
        if (m_archive.ReadAt(span.offset + span.packedSize - 4, trailer, 4) != 4)
            return -1;
    } catch (const platform::Error&) {
        return -1;
    }
    return static_cast<std::int64_t>(static_cast<std::uint32_t>(trailer[0]) |
                                     static_cast<std::uint32_t>(trailer[1]) << 8 |
                                     static_cast<std::uint32_t>(trailer[2]) << 16 |
                                     static_cast<std::uint32_t>(trailer[3]) << 24);
}

void ParallelExpander::QueueAhead() {
    const auto workers = static_cast<std::size_t>(m_pool->Workers());
    const std::size_t maxAhead = 64 * workers;
    const std::size_t memoryLimit = std::min(kMemberLimit, m_budget);
    bool queued = false;
    {
        const std::lock_guard lock(m_pool->Mutex());
        // Refilled by halves: each refill wakes the idle workers once, not once per member.
        if (m_ahead.size() > maxAhead / 2 && !m_waitingForRoom)
            return;
        m_waitingForRoom = false;
        while (m_nextQueued < m_plan.size() && m_ahead.size() < maxAhead) {
            const Span& span = m_plan[m_nextQueued];
            const std::int64_t expected = ExpectedSize(span);
            if (m_room.size() == m_nextQueued + 1)
                m_room.push_back(m_room.back() + RoomOf(expected));
            // Into a nameless file of its folder, or in memory, or both as a fallback: the
            // budget holds what it may take either way until it has gone one of them.
            const bool disk = Unnamed() && !m_unnamedRefused && !span.target.empty();
            const bool memory = expected >= 0 && static_cast<std::size_t>(expected) <= memoryLimit;
            WorkCost cost{memory ? static_cast<std::size_t>(expected) + 1 : 0, disk ? 1 : 0};
            if (!m_pool->Fits(cost)) {
                if (disk && memory && m_pool->Fits({0, 1}))
                    cost.memory = 0;
                else if (disk && memory && m_pool->Fits({cost.memory, 0}))
                    cost.descriptors = 0;
            }
            if (cost.memory == 0 && cost.descriptors == 0) {
                // Not to be held ahead: the caller expands it straight into its place.
                ++m_nextQueued;
                continue;
            }
            if (!m_pool->Fits(cost)) {
                if (m_pool->CouldFit(cost)) {
                    // Queued once the caller has taken what holds the budget now.
                    m_waitingForRoom = true;
                    break;
                }
                ++m_nextQueued;
                continue;
            }
            auto job = std::make_shared<Job>();
            job->index = m_nextQueued;
            job->span = span;
            job->expected = expected;
            job->room = RoomOf(expected);
            job->weight = span.packedSize;
            ++m_nextQueued;
            m_ahead.push_back(job);
            m_pool->Queue(std::move(job), cost);
            queued = true;
        }
    }
    if (queued)
        m_pool->Wake(true);
}

std::optional<ExpandedMember> ParallelExpander::Take(std::size_t index, std::int64_t offset,
                                                     std::int64_t packedSize) {
    if (m_pool->Workers() == 0)
        return std::nullopt;
    {
        const std::lock_guard lock(m_pool->Mutex());
        m_current = index;
        // The first member asked for is the caller's own: the workers start after it.
        while (m_nextQueued <= index && m_nextQueued < m_plan.size()) {
            if (m_room.size() == m_nextQueued + 1)
                m_room.push_back(m_room.back() + RoomOf(ExpectedSize(m_plan[m_nextQueued])));
            ++m_nextQueued;
        }
    }
    QueueAhead();
    ExpandedMember result;
    {
        std::unique_lock lock(m_pool->Mutex());
        while (!m_ahead.empty() && m_ahead.front()->index < index) {
            Job& old = *m_ahead.front();
            m_pool->Drop(old);
            old.result = ExpandedMember{};
            m_ahead.pop_front();
        }
        if (m_ahead.empty() || m_ahead.front()->index != index)
            return std::nullopt;
        const std::shared_ptr<Job> job = m_ahead.front();
        m_ahead.pop_front();
        // Not started, or not the data found now: the caller expands it itself.
        if (!job->started || job->span.offset != offset || job->span.packedSize != packedSize) {
            m_pool->Drop(*job);
            job->result = ExpandedMember{};
            return std::nullopt;
        }
        m_pool->WaitDone(lock, *job);
        result = std::move(job->result);
        m_pool->Taken(*job);
    }
    // What could not be kept ahead (no room, memory short) is no fault of the member: the
    // caller expands it itself, and the errors are its own.
    if (result.error || result.code == GzipResult::NotWhole)
        return std::nullopt;
    return result;
}

bool ParallelExpander::LeavesRoom(const Job& job, std::int64_t free) const {
    // The room of every member from the caller's on, this one's included, less what those
    // expanded onto the disk ahead have taken already.
    const std::size_t from = std::min(m_current, job.index);
    std::int64_t need = m_room[job.index + 1] - m_room[from];
    for (const std::shared_ptr<Job>& other : m_ahead) {
        if (other->index >= job.index)
            break;
        if (other->onDisk)
            need -= other->room;
    }
    return free >= need + kRoomMargin;
}

// The folder a member's file is made in ahead: its own folder when it is there, else the
// nearest folder above it that is, in which the caller will make the missing ones; a file made
// there takes the group and default permissions that one made in its turn would.
platform::FolderHandle ParallelExpander::OpenNearest(const std::string& folder) const {
    if (m_anchorMode == kTargetFolders) {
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

bool ParallelExpander::Worker::ExpandUnnamed(Job& job, const std::string& target) {
    const std::string path = platform::ExtractFilePath(job.span.target);
    if (path.empty())
        return false;
    // A chosen folder still to be made takes nothing until the caller has made it.
    if (m_owner.m_anchorMode == kAnchorLater && m_owner.m_anchorFd < 0)
        return false;
    if (path != m_folderPath) {
        m_folderPath = path;
        m_folderHandle = m_owner.OpenNearest(path);
    }
    if (!m_folderHandle.IsOpen())
        return false;
    struct statvfs disk {};
    if (::fstatvfs(m_folderHandle.Get(), &disk) != 0)
        return false;
    const auto free =
        static_cast<std::int64_t>(disk.f_bavail) * static_cast<std::int64_t>(disk.f_frsize);
    {
        const std::lock_guard lock(m_owner.m_pool->Mutex());
        if (!m_owner.LeavesRoom(job, free))
            return false;
    }
    const int fd =
        ::openat(m_folderHandle.Get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, m_owner.m_mode & 07777);
    if (fd < 0) {
        // A file system without such files takes none anywhere: memory from now on.
        if (errno == EOPNOTSUPP)
            m_owner.m_unnamedRefused = true;
        return false;
    }
    platform::FileStream file(fd, target);
    // Made as its folder makes new files, or given the mode asked for whatever the umask.
    if (!platform::IsMadeThere(m_owner.m_mode) && ::fchmod(fd, m_owner.m_mode & 07777) != 0)
        return false;
    CappedFileSink sink(file, job.expected, job.cancel);
    m_result.code = m_expander.Expand(job.span.offset, job.span.packedSize, sink);
    if (m_result.code == GzipResult::NotWhole)
        return false; // no room after all, or larger than its trailer said
    m_result.unnamed.emplace(std::move(file));
    return true;
}
