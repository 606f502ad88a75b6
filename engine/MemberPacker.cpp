#include "engine/MemberPacker.h"

#include "engine/ArchiveFormat.h"
#include "platform/Errors.h"
#include "platform/FileStream.h"
#include "platform/FileSys.h"
#include "platform/Mounts.h"
#include "platform/WritableWhileRead.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <limits>
#include <utility>

namespace {

int& WorkersSetting() {
    static int workers = -1;
    return workers;
}

std::size_t& BudgetSetting() {
    static std::size_t budget = MemberPacker::kDefaultBudget;
    return budget;
}

std::atomic<std::size_t>& PeakReserved() {
    static std::atomic<std::size_t> peak{0};
    return peak;
}

std::function<void(const std::string&)>& OpenedHook() {
    static std::function<void(const std::string&)> hook;
    return hook;
}

// Enough for the packed bytes of a file of that size: deflate's stored blocks at worst, the
// header and its fields, the trailer.
std::size_t PackedBound(std::int64_t size, const PackSettings& settings, std::size_t nameSize) {
    const auto n = static_cast<std::size_t>(std::max<std::int64_t>(size, 0));
    return n + n / 512 + 1024 + nameSize + settings.comments.size();
}

} // namespace

struct MemberPacker::Job : PoolJob {
    int index = 0;
    std::string file;
    bool hinted = false;
    std::atomic<std::int64_t> count{0};
    std::atomic<std::int64_t> total{0};
    // Under the pool's lock:
    bool beforePass = false;  // its packing began before the pass
    bool recheck = false;     // queued again to check its file against what was packed
    bool hintCounted = false; // its reservation counted in the share kept for hints
    PackedFile result;
};

namespace {

// Whether a file still stands as it did when it was packed: the same file, with the same size
// and dates (a write moves the modification time, a rename or a change of mode the change time).
bool Unchanged(const struct stat& now, const struct stat& then) {
    return now.st_dev == then.st_dev && now.st_ino == then.st_ino && now.st_mode == then.st_mode &&
           now.st_size == then.st_size && now.st_mtim.tv_sec == then.st_mtim.tv_sec &&
           now.st_mtim.tv_nsec == then.st_mtim.tv_nsec &&
           now.st_ctim.tv_sec == then.st_ctim.tv_sec && now.st_ctim.tv_nsec == then.st_ctim.tv_nsec;
}

// Workers are woken for hints once a batch's worth is waiting, not for every file.
constexpr std::size_t kHintWake = 16;

// A worker claims a few files at once: one hand-off for several small files.
constexpr std::size_t kBatch = 16;

} // namespace

// One worker's deflate stream, and what it knows of the job it is on.
class MemberPacker::Worker final : public PoolWorker {
public:
    explicit Worker(MemberPacker& packer) : m_packer(packer) {}

    void Start(PoolJob& base) override {
        Job& job = static_cast<Job&>(base);
        m_recheck = job.recheck;
        job.recheck = false;
        m_earlier = m_recheck ? std::move(job.result) : PackedFile{};
        job.beforePass = !m_packer.m_passBegun;
        m_overflow = m_packer.m_overflow;
    }

    void Run(PoolJob& base) override {
        Job& job = static_cast<Job&>(base);
        m_result = PackedFile{};
        if (!job.cancel) {
            try {
                m_result = m_recheck
                               ? m_packer.Recheck(m_deflater, job, std::move(m_earlier), m_overflow)
                               : m_packer.PackJob(m_deflater, job, m_overflow);
            } catch (...) {
                m_result = PackedFile{};
                m_result.error = std::current_exception();
            }
        }
        m_earlier = PackedFile{};
        // A hint's bytes held until the pass takes them: only what they need.
        if (job.hinted && m_result.data && m_result.data->InMemory())
            m_result.data->Trim();
    }

    bool Finish(PoolJob& base) override {
        Job& job = static_cast<Job&>(base);
        PackedFile result = std::move(m_result);
        if (job.dropped)
            return false;
        if (job.hintCounted && result.data && result.data->InMemory()) {
            const std::size_t held =
                std::min(job.cost.memory, result.data->Held() + sizeof(PackedData));
            m_packer.m_hintReserved -= job.cost.memory - held;
            m_packer.m_pool->Shrink(job, {held, job.cost.descriptors});
        }
        job.result = std::move(result);
        // Packed before the pass, which has begun since: checked before it is used.
        if (job.beforePass && m_packer.m_passBegun) {
            job.recheck = true;
            return true;
        }
        return false;
    }

private:
    MemberPacker& m_packer;
    MemberDeflater m_deflater;
    bool m_recheck = false;
    PackedFile m_earlier;
    Overflow m_overflow;
    PackedFile m_result;
};

void MemberPacker::SetWorkersForTesting(int workers) {
    WorkersSetting() = workers;
}

void MemberPacker::SetBudgetForTesting(std::size_t budget) {
    BudgetSetting() = budget > 0 ? budget : kDefaultBudget;
    PeakReserved() = 0;
}

std::size_t MemberPacker::PeakReservedForTesting() {
    return PeakReserved();
}

void MemberPacker::SetOpenedHookForTesting(std::function<void(const std::string&)> hook) {
    OpenedHook() = std::move(hook);
}

std::string MemberPacker::OverflowLabel(const std::string& folder, const std::string& file) {
    return folder + "packed:" + platform::ExtractFileName(file);
}

namespace {

WorkerPool::Settings PoolSettings(std::size_t budget, std::atomic<std::size_t>& peak) {
    WorkerPool::Settings settings;
    settings.workers = WorkerCount(WorkersSetting(), std::numeric_limits<std::size_t>::max());
    settings.memory = budget;
    // The file being read.
    settings.workerDescriptors = 1;
    settings.batch = kBatch;
    settings.peak = &peak;
    return settings;
}

} // namespace

MemberPacker::MemberPacker(const PackSettings& settings, int folderFd, std::string folder)
    : m_settings(settings), m_overflow{folderFd, std::move(folder), false},
      m_budget(BudgetSetting()), m_passBegun(true),
      m_pool(std::make_unique<WorkerPool>(PoolSettings(m_budget, PeakReserved()),
                                          [this] { return std::make_unique<Worker>(*this); })) {}

MemberPacker::MemberPacker(const PackSettings& settings)
    : m_settings(settings), m_budget(BudgetSetting()),
      m_pool(std::make_unique<WorkerPool>(PoolSettings(m_budget, PeakReserved()),
                                          [this] { return std::make_unique<Worker>(*this); })) {}

MemberPacker::~MemberPacker() {
    {
        const std::lock_guard lock(m_pool->Mutex());
        for (const auto& job : m_ahead)
            job->cancel = true;
        for (const auto& job : m_hinted)
            job->cancel = true;
    }
    m_pool->Stop();
}

void MemberPacker::Gone(Job& job) {
    if (job.hintCounted) {
        job.hintCounted = false;
        m_hintReserved -= job.cost.memory;
    }
}

void MemberPacker::Drop(Job& job) {
    Gone(job);
    m_pool->Drop(job);
    job.result = PackedFile{};
}

bool MemberPacker::WantsMore() {
    if (m_pool->Workers() == 0)
        return false;
    const std::lock_guard lock(m_pool->Mutex());
    return m_ahead.size() <= 32 * static_cast<std::size_t>(m_pool->Workers());
}

namespace {

// What a job ahead may hold: the packed bytes in memory up to its share, and past them the
// descriptor of its overflow file until the writer takes it.
WorkCost PackCost(std::size_t bound, std::size_t limit) {
    return {std::min(bound, limit), bound > limit ? 1 : 0};
}

} // namespace

bool MemberPacker::Queue(int index, const std::string& file, std::int64_t size) {
    if (m_pool->Workers() == 0)
        return false;
    const WorkCost cost =
        PackCost(PackedBound(size, m_settings, file.size()), std::min(kMemberLimit, m_budget));
    const std::size_t maxAhead = 64 * static_cast<std::size_t>(m_pool->Workers());
    const std::lock_guard lock(m_pool->Mutex());
    // A row hinted before the pass is being packed already.
    if (!m_hinted.empty() && index >= m_hinted.front()->index && index <= m_hinted.back()->index) {
        const auto it =
            std::lower_bound(m_hinted.begin(), m_hinted.end(), index,
                             [](const std::shared_ptr<Job>& job, int i) { return job->index < i; });
        if ((*it)->index == index)
            return true;
    }
    if (m_ahead.size() >= maxAhead || !m_pool->Fits(cost))
        return false;
    auto job = std::make_shared<Job>();
    job->index = index;
    job->file = file;
    m_ahead.push_back(job);
    m_pool->Queue(std::move(job), cost);
    return true;
}

bool MemberPacker::Hint(int index, const std::string& file, std::int64_t size) {
    if (m_pool->Workers() == 0)
        return false;
    // A file whose packed bytes may not fit in memory waits for the pass and its folder.
    const std::size_t reservation = PackedBound(size, m_settings, file.size());
    if (reservation > std::min(kMemberLimit, m_budget / 2))
        return false;
    bool wake = false;
    {
        const std::lock_guard lock(m_pool->Mutex());
        // Half the budget at most: the pass keeps room to pack ahead of its writer.
        if (m_passBegun || m_hintReserved + reservation > m_budget / 2 ||
            !m_pool->Fits({reservation, 0}) ||
            (!m_hinted.empty() && m_hinted.back()->index >= index))
            return false;
        auto job = std::make_shared<Job>();
        job->index = index;
        job->file = file;
        job->hinted = true;
        job->hintCounted = true;
        m_hintReserved += reservation;
        m_hinted.push_back(job);
        m_pool->Queue(std::move(job), {reservation, 0});
        wake = m_pool->HasIdle() && m_pool->Waiting() >= kHintWake;
    }
    if (wake)
        m_pool->Wake(false);
    return true;
}

std::size_t MemberPacker::Hint(std::vector<PackHint>& files) {
    if (m_pool->Workers() == 0 || files.empty())
        return 0;
    std::vector<std::size_t> reservations;
    reservations.reserve(files.size());
    for (const PackHint& f : files)
        reservations.push_back(PackedBound(f.size, m_settings, f.file.size()));
    std::size_t taken = 0;
    bool wake = false;
    {
        const std::lock_guard lock(m_pool->Mutex());
        for (std::size_t i = 0; i < files.size(); ++i) {
            PackHint& f = files[i];
            const std::size_t reservation = reservations[i];
            // As one Hint: what may not fit in memory, or past the hints' half of the budget,
            // waits for the pass.
            if (reservation > std::min(kMemberLimit, m_budget / 2))
                continue;
            if (m_passBegun)
                break;
            if (m_hintReserved + reservation > m_budget / 2 || !m_pool->Fits({reservation, 0}) ||
                (!m_hinted.empty() && m_hinted.back()->index >= f.index))
                continue;
            auto job = std::make_shared<Job>();
            job->index = f.index;
            job->file = std::move(f.file);
            job->hinted = true;
            job->hintCounted = true;
            m_hintReserved += reservation;
            m_hinted.push_back(job);
            m_pool->Queue(std::move(job), {reservation, 0});
            ++taken;
        }
        wake = taken > 0 && m_pool->HasIdle();
    }
    if (wake)
        m_pool->Wake(taken >= kHintWake);
    return taken;
}

void MemberPacker::BeginPass(int folderFd, std::string folder) {
    {
        const std::lock_guard lock(m_pool->Mutex());
        m_overflow = Overflow{folderFd, std::move(folder), false};
        m_passBegun = true;
        // Those packed already are checked first, in row order, ahead of what is still to do.
        for (auto it = m_hinted.rbegin(); it != m_hinted.rend(); ++it) {
            Job& job = **it;
            if (job.done && job.beforePass && !job.dropped) {
                job.recheck = true;
                m_pool->Redo(*it);
            }
        }
    }
    m_pool->Wake(true);
}

void MemberPacker::Wake() {
    m_pool->Wake(true);
}

std::optional<PackedFile> MemberPacker::Take(int index, const std::string& file,
                                             const Waiting& waiting) {
    std::unique_lock lock(m_pool->Mutex());
    // What was queued or hinted for earlier rows and not taken is not wanted any more.
    auto dropBefore = [&](std::deque<std::shared_ptr<Job>>& jobs) {
        while (!jobs.empty() && jobs.front()->index < index) {
            Drop(*jobs.front());
            jobs.pop_front();
        }
    };
    dropBefore(m_hinted);
    dropBefore(m_ahead);
    std::deque<std::shared_ptr<Job>>* from = nullptr;
    if (!m_hinted.empty() && m_hinted.front()->index == index)
        from = &m_hinted;
    else if (!m_ahead.empty() && m_ahead.front()->index == index)
        from = &m_ahead;
    if (!from)
        return std::nullopt;
    const std::shared_ptr<Job> job = from->front();
    from->pop_front();
    // Not started or not this file any more: the writer packs it itself.
    if (!job->started || job->file != file) {
        Drop(*job);
        return std::nullopt;
    }
    m_pool->WaitDone(lock, *job, std::chrono::milliseconds(40), [&] {
        if (waiting)
            waiting(job->count, job->total);
    });
    PackedFile result = std::move(job->result);
    Gone(*job);
    m_pool->Taken(*job);
    return result;
}

namespace {

// What a file may give before it is refused as too large: the format's limit, and long before
// it, far more than the size it had when packing began (a file growing without end).
std::int64_t ReadLimit(std::int64_t sizeBefore) {
    constexpr std::int64_t kFormatLimit = 0x7FFFFFFF;
    constexpr std::int64_t kGrowth = 64 << 20;
    return std::min(kFormatLimit, std::max<std::int64_t>(sizeBefore, 0) * 2 + kGrowth);
}

} // namespace

PackedFile MemberPacker::PackHere(const std::string& file, const MemberDeflater::Progress& progress,
                                  bool read) {
    // The writer's thread packs only during the pass, after BeginPass has set the folder.
    return Pack(m_here, file, std::min(kMemberLimit, m_budget), progress, nullptr, read,
                m_overflow);
}

PackedFile MemberPacker::PackJob(MemberDeflater& deflater, Job& job, const Overflow& overflow) {
    return Pack(
        deflater, job.file, job.cost.memory,
        [&job](std::int64_t count, std::int64_t total) {
            job.count.store(count, std::memory_order_relaxed);
            job.total.store(total, std::memory_order_relaxed);
        },
        &job.cancel, true, overflow);
}

PackedFile MemberPacker::Recheck(MemberDeflater& deflater, Job& job, PackedFile earlier,
                                 const Overflow& overflow) {
    struct stat now {};
    if (earlier.found == PackedFile::Found::Packed && earlier.code == GzipCopy::Done &&
        !earlier.error && earlier.data && ::stat(job.file.c_str(), &now) == 0 &&
        Unchanged(now, earlier.after))
        return earlier;
    return PackJob(deflater, job, overflow);
}

PackedFile MemberPacker::Pack(MemberDeflater& deflater, const std::string& file, std::size_t limit,
                              const MemberDeflater::Progress& progress,
                              const std::atomic<bool>* cancel, bool read,
                              const Overflow& overflow) {
    using Found = PackedFile::Found;
    PackedFile packed;
    // Read only and without a lock: a file the user may read but not write must still be
    // archivable, and a lock held by another program must not keep it out of the backup.
    // Opened without waiting: a pipe put under the name would never end the open nor the read.
    // The descriptor stays non-blocking, which changes nothing for a regular file.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        const int err = errno;
        struct stat st {};
        if (err == ENOENT || err == ENOTDIR || ::stat(file.c_str(), &st) != 0 ||
            S_ISDIR(st.st_mode)) {
            packed.found = Found::Missing;
            return packed;
        }
        packed.after = st;
        // A lease held by a file server fails a non-blocking open at once: a regular file
        // waits for it, as a plain open does.
        if (S_ISREG(st.st_mode) && err == EWOULDBLOCK) {
            try {
                platform::FileStream waited(file, platform::OpenMode::Read,
                                            platform::Share::DenyNone);
                return PackOpen(deflater, std::move(waited), file, limit, progress, cancel, read,
                                overflow);
            } catch (const platform::Error&) {
            }
        }
        packed.found = S_ISREG(st.st_mode) ? Found::Unopened : Found::NotRegular;
        return packed;
    }
    return PackOpen(deflater, platform::FileStream(fd, file), file, limit, progress, cancel, read,
                    overflow);
}

PackedFile MemberPacker::PackOpen(MemberDeflater& deflater, platform::FileStream source,
                                  const std::string& file, std::size_t limit,
                                  const MemberDeflater::Progress& progress,
                                  const std::atomic<bool>* cancel, bool read,
                                  const Overflow& overflow) {
    using Found = PackedFile::Found;
    PackedFile packed;
    struct stat& st = packed.after;
    if (::fstat(source.Handle(), &st) != 0 || S_ISDIR(st.st_mode)) {
        packed.found = S_ISDIR(st.st_mode) ? Found::Missing : Found::Unopened;
        return packed;
    }
    if (!S_ISREG(st.st_mode)) {
        packed.found = Found::NotRegular;
        return packed;
    }
    // Checked before compressing: such a file could only be stored with a wrapped size.
    if (!FitsSizeField(st.st_size)) {
        packed.found = Found::TooLarge;
        return packed;
    }
    // A kernel interface file is no user file, and may never end: passed over as a pipe.
    if (m_kernelFileSystems.Holds(source.Handle(), st)) {
        packed.found = Found::NotRegular;
        return packed;
    }
    // Before the run holds the archive's lock, files are read and never changed: a read-only
    // one, which packing makes writable for a while, waits for the pass.
    if (!read || (overflow.beforePass && (st.st_mode & S_IWUSR) == 0)) {
        packed.found = Found::NotRead;
        return packed;
    }
    packed.found = Found::Packed;
    {
        // Read-only again whatever ends the run, a signal or a kill included.
        const platform::WritableWhileRead writable(file, overflow.folderFd);
        if (const auto& hook = OpenedHook())
            hook(file);
        packed.data = std::make_unique<PackedData>(limit, overflow.folderFd,
                                                   OverflowLabel(overflow.folder, file));
        std::int64_t& count = packed.read;
        packed.code = deflater.Pack(
            source, platform::ExtractFileName(file), m_settings, *packed.data,
            [&](std::int64_t bytes, std::int64_t total) {
                count = bytes;
                if (progress)
                    progress(bytes, total);
            },
            cancel, ReadLimit(st.st_size), st.st_size);
    }
    // Size and date as they stand after packing, from the file that was read.
    const struct stat found = st;
    if (::fstat(source.Handle(), &st) != 0)
        st = found;
    return packed;
}
