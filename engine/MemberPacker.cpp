#include "engine/MemberPacker.h"

#include "engine/ArchiveFormat.h"
#include "engine/WorkerThreads.h"
#include "platform/Errors.h"
#include "platform/FileAttr.h"
#include "platform/FileStream.h"
#include "platform/FileSys.h"
#include "platform/Mounts.h"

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
    StartWorkers(m_threads, WorkerCount(WorkersSetting(), std::numeric_limits<std::size_t>::max()),
                 [this] { Work(); });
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

bool MemberPacker::WantsMore() {
    if (m_threads.empty())
        return false;
    const std::lock_guard lock(m_mutex);
    return m_ahead.size() <= 32 * m_threads.size();
}

bool MemberPacker::Queue(int index, const std::string& file, std::int64_t size) {
    if (m_threads.empty())
        return false;
    const std::size_t reservation =
        std::min(PackedBound(size, m_settings, file.size()), std::min(kMemberLimit, m_budget));
    const std::size_t maxAhead = 64 * m_threads.size();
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
    return true;
}

void MemberPacker::Wake() {
    bool idle = false;
    {
        const std::lock_guard lock(m_mutex);
        idle = m_idle > 0 && !m_todo.empty();
    }
    if (idle)
        m_wake.notify_all();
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
        m_writerWaiting = true;
        const bool done =
            m_done.wait_for(lock, std::chrono::milliseconds(40), [&] { return job->done; });
        m_writerWaiting = false;
        if (done)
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
    // A worker claims a few files at once: one hand-off for several small files.
    constexpr std::size_t kBatch = 16;
    MemberDeflater deflater;
    std::vector<std::shared_ptr<Job>> batch;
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
            const std::size_t share =
                std::clamp<std::size_t>(m_todo.size() / m_threads.size(), 1, kBatch);
            while (!m_todo.empty() && batch.size() < share) {
                std::shared_ptr<Job> job = std::move(m_todo.front());
                m_todo.pop_front();
                if (job->dropped)
                    continue; // taken back by the writer, already released
                batch.push_back(std::move(job));
            }
        }
        for (const std::shared_ptr<Job>& job : batch) {
            // Started only now: until then the writer, when it comes to it first, packs it
            // itself rather than wait behind the files before it in the batch.
            {
                const std::lock_guard lock(m_mutex);
                if (job->dropped)
                    continue;
                job->started = true;
            }
            PackedFile result;
            if (!job->cancel) {
                try {
                    result = Pack(
                        deflater, job->file, job->reservation,
                        [&job](std::int64_t count, std::int64_t total) {
                            job->count.store(count, std::memory_order_relaxed);
                            job->total.store(total, std::memory_order_relaxed);
                        },
                        &job->cancel, true);
                } catch (...) {
                    result = PackedFile{};
                    result.error = std::current_exception();
                }
            }
            bool wake = false;
            {
                const std::lock_guard lock(m_mutex);
                if (!job->dropped)
                    job->result = std::move(result);
                job->done = true;
                Release(*job);
                wake = m_writerWaiting;
            }
            if (wake)
                m_done.notify_all();
        }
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

PackedFile MemberPacker::PackHere(const std::string& file, const MemberDeflater::Progress& progress,
                                  bool read) {
    return Pack(m_here, file, std::min(kMemberLimit, m_budget), progress, nullptr, read);
}

PackedFile MemberPacker::Pack(MemberDeflater& deflater, const std::string& file, std::size_t limit,
                              const MemberDeflater::Progress& progress,
                              const std::atomic<bool>* cancel, bool read) {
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
                return PackOpen(deflater, std::move(waited), file, limit, progress, cancel, read);
            } catch (const platform::Error&) {
            }
        }
        packed.found = S_ISREG(st.st_mode) ? Found::Unopened : Found::NotRegular;
        return packed;
    }
    return PackOpen(deflater, platform::FileStream(fd, file), file, limit, progress, cancel, read);
}

PackedFile MemberPacker::PackOpen(MemberDeflater& deflater, platform::FileStream source,
                                  const std::string& file, std::size_t limit,
                                  const MemberDeflater::Progress& progress,
                                  const std::atomic<bool>* cancel, bool read) {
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
    if (platform::OnKernelFileSystem(source.Handle())) {
        packed.found = Found::NotRegular;
        return packed;
    }
    if (!read) {
        packed.found = Found::NotRead;
        return packed;
    }
    packed.found = Found::Packed;
    {
        const WritableWhilePacked writable(file, st);
        if (const auto& hook = OpenedHook())
            hook(file);
        packed.data =
            std::make_unique<PackedData>(limit, m_folderFd, OverflowLabel(m_folder, file));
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
