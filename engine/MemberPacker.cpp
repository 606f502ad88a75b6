#include "engine/MemberPacker.h"

#include "platform/Errors.h"
#include "platform/FileAttr.h"
#include "platform/FileStream.h"
#include "platform/FileSys.h"
#include "platform/Mounts.h"
#include "platform/Processors.h"

#include <algorithm>
#include <chrono>
#include <system_error>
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

// The read-only bit cleared while a file is packed and put back whatever happens. Hidden and
// system cannot be changed here, so only a read-only file needs the dance.
class WritableWhilePacked {
public:
    WritableWhilePacked(const std::string& file, const struct stat& st) : m_file(file) {
        if ((st.st_mode & S_IWUSR) != 0)
            return;
        m_attr = platform::FileGetAttr(file);
        m_changed = m_attr >= 0 && platform::FileSetAttr(file, m_attr & ~(platform::faReadOnly |
                                                                          platform::faHidden |
                                                                          platform::faSysFile));
    }
    ~WritableWhilePacked() {
        if (m_changed)
            platform::FileSetAttr(m_file, m_attr);
    }
    WritableWhilePacked(const WritableWhilePacked&) = delete;
    WritableWhilePacked& operator=(const WritableWhilePacked&) = delete;

private:
    const std::string& m_file;
    int m_attr = -1;
    bool m_changed = false;
};

} // namespace

struct MemberPacker::Job {
    int index = 0;
    std::string file;
    std::size_t reservation = 0;
    std::atomic<bool> cancel{false};
    std::atomic<std::int64_t> count{0};
    std::atomic<std::int64_t> total{0};
    // Under the packer's mutex:
    bool started = false;
    bool done = false;
    bool gone = false;    // the writer is done with it: taken or dropped
    bool dropped = false; // its result is not wanted
    bool released = false;
    PackedFile result;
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

MemberPacker::MemberPacker(const PackSettings& settings, int folderFd, std::string folder)
    : m_settings(settings), m_folderFd(folderFd), m_folder(std::move(folder)),
      m_budget(BudgetSetting()) {
    int workers = WorkersSetting();
    if (workers < 0) {
        // One processor: everything on the writer's thread, as a single road.
        const int processors = platform::UsableProcessors();
        workers = processors > 1 ? processors : 0;
    }
    for (int i = 0; i < workers; ++i) {
        try {
            m_threads.emplace_back([this] { Work(); });
        } catch (const std::system_error&) {
            break; // fewer workers, or none: the writer packs what is left
        }
    }
}

MemberPacker::~MemberPacker() {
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

void MemberPacker::Release(Job& job) {
    if (job.done && job.gone && !job.released) {
        job.released = true;
        m_reserved -= job.reservation;
    }
}

bool MemberPacker::Queue(int index, const std::string& file, std::int64_t size) {
    if (m_threads.empty())
        return false;
    const std::size_t reservation =
        std::min(PackedBound(size, m_settings, file.size()), std::min(kMemberLimit, m_budget));
    const std::size_t maxAhead = 64 * m_threads.size();
    {
        const std::lock_guard lock(m_mutex);
        if (m_ahead.size() >= maxAhead || m_reserved + reservation > m_budget)
            return false;
        auto job = std::make_shared<Job>();
        job->index = index;
        job->file = file;
        job->reservation = reservation;
        m_reserved += reservation;
        std::size_t peak = PeakReserved();
        while (m_reserved > peak && !PeakReserved().compare_exchange_weak(peak, m_reserved)) {
        }
        m_ahead.push_back(job);
        m_todo.push_back(std::move(job));
    }
    m_wake.notify_one();
    return true;
}

std::optional<PackedFile> MemberPacker::Take(int index, const std::string& file,
                                             const Waiting& waiting) {
    std::unique_lock lock(m_mutex);
    while (!m_ahead.empty() && m_ahead.front()->index < index) {
        Job& old = *m_ahead.front();
        old.gone = old.dropped = true;
        old.cancel = true;
        old.result = PackedFile{};
        if (!old.started)
            old.done = true; // a worker that meets it skips it
        Release(old);
        m_ahead.pop_front();
    }
    if (m_ahead.empty() || m_ahead.front()->index != index)
        return std::nullopt;
    const std::shared_ptr<Job> job = m_ahead.front();
    m_ahead.pop_front();
    // Not started or not this file any more: the writer packs it itself.
    if (!job->started || job->file != file) {
        job->gone = job->dropped = true;
        job->cancel = true;
        if (!job->started)
            job->done = true; // a worker that meets it skips it
        Release(*job);
        return std::nullopt;
    }
    while (!job->done) {
        if (m_done.wait_for(lock, std::chrono::milliseconds(40), [&] { return job->done; }))
            break;
        const std::int64_t count = job->count;
        const std::int64_t total = job->total;
        lock.unlock();
        if (waiting)
            waiting(count, total);
        lock.lock();
    }
    PackedFile result = std::move(job->result);
    job->gone = true;
    Release(*job);
    return result;
}

void MemberPacker::Work() {
    MemberDeflater deflater;
    for (;;) {
        std::shared_ptr<Job> job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_todo.empty(); });
            if (m_stopping)
                return;
            job = std::move(m_todo.front());
            m_todo.pop_front();
            if (job->dropped)
                continue; // taken back by the writer, already released
            job->started = true;
        }
        PackedFile result;
        try {
            result = Pack(
                deflater, job->file, job->reservation,
                [&job](std::int64_t count, std::int64_t total) {
                    job->count.store(count, std::memory_order_relaxed);
                    job->total.store(total, std::memory_order_relaxed);
                },
                &job->cancel);
        } catch (...) {
            result = PackedFile{};
            result.error = std::current_exception();
        }
        {
            const std::lock_guard lock(m_mutex);
            if (!job->dropped)
                job->result = std::move(result);
            job->done = true;
            Release(*job);
        }
        m_done.notify_all();
    }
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

PackedFile MemberPacker::PackHere(const std::string& file,
                                  const MemberDeflater::Progress& progress) {
    return Pack(m_here, file, std::min(kMemberLimit, m_budget), progress, nullptr);
}

PackedFile MemberPacker::Pack(MemberDeflater& deflater, const std::string& file, std::size_t limit,
                              const MemberDeflater::Progress& progress,
                              const std::atomic<bool>* cancel) {
    PackedFile packed;
    struct stat before {};
    if (::stat(file.c_str(), &before) != 0)
        return packed;
    {
        const WritableWhilePacked writable(file, before);
        // Read only and without a lock: a file the user may read but not write must still be
        // archivable, and a lock held by another program must not keep it out of the backup.
        // Only a regular file opens, without waiting: a pipe put under the name would never
        // end the read.
        std::optional<platform::FileStream> source;
        try {
            source.emplace(file, platform::OpenMode::Read, platform::Share::DenyNone);
        } catch (const platform::Error&) {
            return packed;
        }
        // A kernel interface file is no user file, and may never end: passed over as a pipe.
        if (platform::OnKernelFileSystem(source->Handle()))
            return packed;
        if (const auto& hook = OpenedHook())
            hook(file);
        packed.data =
            std::make_unique<PackedData>(limit, m_folderFd, OverflowLabel(m_folder, file));
        std::int64_t& read = packed.read;
        packed.code = deflater.Pack(
            *source, platform::ExtractFileName(file), m_settings, *packed.data,
            [&](std::int64_t count, std::int64_t total) {
                read = count;
                if (progress)
                    progress(count, total);
            },
            cancel, ReadLimit(before.st_size));
    }
    // Size and date as they stand after packing; a pipe put there since has neither, so the
    // file as it was read stands.
    if (::stat(file.c_str(), &packed.after) != 0 || !S_ISREG(packed.after.st_mode))
        packed.after = before;
    return packed;
}
