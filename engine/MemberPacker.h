#pragma once

#include "engine/MemberPack.h"
#include "engine/WorkerThreads.h"
#include "platform/Mounts.h"

#include <sys/stat.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// A file packed into a gzip member, with what the update needs of it. The file is looked at
// once: opened, and its descriptor asked for its kind, size and date.
struct PackedFile {
    enum class Found {
        Packed,     // read and packed: code tells how it went
        Missing,    // no file under the name (a folder does not count)
        NotRegular, // a pipe, device or socket: never read
        TooLarge,   // past the format's size field: never read
        NotRead,    // a regular file, not read as asked
        Unopened,   // there, but it could not be opened
    };
    Found found = Found::Unopened;
    // MemberDeflater's copy code; ReadFailed also when the file could not be opened.
    int code = GzipCopy::ReadFailed;
    std::unique_ptr<PackedData> data;
    // Bytes read from the file.
    std::int64_t read = 0;
    // The file as it stood after packing, or as it was found when it was not read.
    struct stat after {};
    // What the packing raised, for the writer to raise in turn.
    std::exception_ptr error;
};

// A file hinted to the packer before the pass, its path handed over.
struct PackHint {
    int index = 0;
    std::string file;
    std::int64_t size = 0;
};

// Packs the files of an update on worker threads ahead of its one writer, which takes the
// results in listing order. Workers only read files and compress; everything the host sees
// stays with the writer. The packed bytes held ahead are bounded by a budget: a member past
// its share goes to a nameless file of the run's folder instead of memory. With no worker,
// everything is packed on the writer's thread when its turn comes.
class MemberPacker {
public:
    // With the program's own memory and the workers' streams, the whole process stays under
    // 300 MiB whatever the members' sizes and the number of workers.
    static constexpr std::size_t kDefaultBudget = 160u << 20;
    // Packed bytes of one member kept in memory; past that it overflows to a file.
    static constexpr std::size_t kMemberLimit = 16u << 20;

    // The run's private folder, for the overflow files: its descriptor and its path.
    MemberPacker(const PackSettings& settings, int folderFd, std::string folder);
    // A packer started before the run has its folder: it packs hinted files in memory only
    // until BeginPass gives it the folder.
    explicit MemberPacker(const PackSettings& settings);

    // What errors (and the write fault hook) call the overflow file of a member: a name in
    // the folder no file ever has.
    static std::string OverflowLabel(const std::string& folder, const std::string& file);
    ~MemberPacker();
    MemberPacker(const MemberPacker&) = delete;
    MemberPacker& operator=(const MemberPacker&) = delete;

    int Workers() const { return m_pool->Workers(); }

    // Whether the writer should queue more: the queue is refilled by halves, so that the
    // workers are woken once for many files.
    bool WantsMore();
    // Queues the file of row index for packing ahead; size is what the listing says of it, for
    // the budget. False when the budget or the queue is full: the writer queues again after its
    // next take. Wake() starts the workers on what was queued.
    bool Queue(int index, const std::string& file, std::int64_t size);
    void Wake();

    // Packing before the pass, while the rows are still being added: the file of row index,
    // as the walk found it (size from the same look). Only packed in memory; false when it is
    // not taken (no worker, or the share of the budget kept for hints is used up), and the
    // pass then packs it in its turn. Hinted rows come in increasing order.
    bool Hint(int index, const std::string& file, std::int64_t size);
    // Hints for many files under one lock and with one wake-up, each taken or not as Hint
    // takes it; the paths of those taken are moved out. Returns how many were taken.
    std::size_t Hint(std::vector<PackHint>& files);
    // The pass begins, under the archive's lock, with the run's folder. A member hinted and
    // packed before this is used only when its file still stands as it was read (same file,
    // size, dates), checked by a worker; otherwise it is packed again.
    void BeginPass(int folderFd, std::string folder);

    // Called while the writer waits for a worker, with the bytes read of the member.
    using Waiting = std::function<void(std::int64_t count, std::int64_t total)>;
    // The packed file of row index when it was queued under that path (waiting for it);
    // nullopt otherwise. What was queued for earlier rows and not taken is dropped.
    std::optional<PackedFile> Take(int index, const std::string& file, const Waiting& waiting);

    // Packs a file now, on the calling thread; only looks at it unless read.
    PackedFile PackHere(const std::string& file, const MemberDeflater::Progress& progress,
                        bool read = true);

    // Test seams: the number of workers (-1, the default, follows the processors), the
    // budget (0 restores the default), and the largest reservation a packer held.
    static void SetWorkersForTesting(int workers);
    static void SetBudgetForTesting(std::size_t budget);
    static std::size_t PeakReservedForTesting();
    // Called on the packing thread once the file is open, before its first byte is read.
    static void SetOpenedHookForTesting(std::function<void(const std::string& file)> hook);

private:
    struct Job;
    class Worker;

    // Where a member's packed bytes overflow: the run's folder, none before the pass.
    struct Overflow {
        int folderFd = -1;
        std::string folder;
        bool beforePass = true;
    };

    // The job's result when it was packed before the pass: kept when its file is unchanged
    // since, packed again otherwise.
    PackedFile Recheck(MemberDeflater& deflater, Job& job, PackedFile earlier,
                       const Overflow& overflow);
    PackedFile PackJob(MemberDeflater& deflater, Job& job, const Overflow& overflow);
    PackedFile Pack(MemberDeflater& deflater, const std::string& file, std::size_t limit,
                    const MemberDeflater::Progress& progress, const std::atomic<bool>* cancel,
                    bool read, const Overflow& overflow);
    PackedFile PackOpen(MemberDeflater& deflater, platform::FileStream source,
                        const std::string& file, std::size_t limit,
                        const MemberDeflater::Progress& progress, const std::atomic<bool>* cancel,
                        bool read, const Overflow& overflow);
    // Under the pool's lock: the writer is done with the job, or does not want it.
    void Gone(Job& job);
    void Drop(Job& job);

    const PackSettings m_settings;
    // The file systems of the files met, asked once per device.
    platform::KernelFileSystems m_kernelFileSystems;
    Overflow m_overflow; // set once, under the pool's lock, by BeginPass
    const std::size_t m_budget;
    MemberDeflater m_here;

    // Under the pool's lock:
    std::size_t m_hintReserved = 0; // the part of the reservations held by hinted jobs
    bool m_passBegun = false;
    std::deque<std::shared_ptr<Job>> m_hinted; // hinted and not taken, in row order
    std::deque<std::shared_ptr<Job>> m_ahead;  // queued and not taken, in row order
    // Last: its workers stop before the rest goes.
    std::unique_ptr<WorkerPool> m_pool;
};
