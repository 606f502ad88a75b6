#pragma once

#include "engine/MemberPack.h"
#include "engine/WorkerThreads.h"
#include "platform/FileStream.h"
#include "platform/FolderBelow.h"

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class TGzip;
class TMemberExpander;

// A member's data expanded ahead of its turn: TMemberExpander's result code and the bytes, in
// memory (or its nameless overflow file), or whole in a nameless file on the destination's file
// system, ready to be given its name.
struct ExpandedMember {
    int code = GzipResult::ReadFailed;
    std::unique_ptr<PackedData> data;
    std::optional<platform::FileStream> unnamed;
    // What the expansion raised; the caller then expands the member itself.
    std::exception_ptr error;
};

// Writes an expanded member into dest, as TMemberExpander::Expand writes one: its result code,
// or NotWhole when dest does not take the bytes (the write's errno then in writeError, when given).
// progress, when given, is told the start and the end.
int WriteExpanded(ExpandedMember& member, platform::FileStream& dest, TGzip* progress,
                  int* writeError = nullptr);

// Expands the members of one open archive on worker threads ahead of the one caller, which puts
// each in place itself, in its own order. The caller gives the plan, where each member's data
// lies in the order it will ask for them; it asks for them by their index in the plan, never
// going back. Workers only read the archive (pread) and inflate into memory, or into nameless
// files of their folders; the expanded bytes and the descriptors held ahead are bounded by a
// budget counted when a member is queued. A member is expanded ahead onto the disk it goes to
// only while that leaves room for every member before it: the members that fit in their turn
// are those that would fit on one road. With one processor there is no worker: every Take
// answers nullopt and the caller expands the member itself, as on a single road.
class ParallelExpander {
public:
    static constexpr std::size_t kDefaultBudget = 64u << 20;
    // Expanded bytes of one member kept in memory; a larger one is expanded ahead only onto
    // its disk.
    static constexpr std::size_t kMemberLimit = 4u << 20;

    struct Span {
        std::int64_t offset = 0;
        std::int64_t packedSize = 0;
        // The file the member becomes, for what errors (and the write fault hook) call it.
        std::string target;
    };

    // folder: the run's private folder, what errors call a member held in memory. anchorFd,
    // when not -1, is where the members go: each is expanded in its folder, or the nearest one
    // above it that is there, into a nameless file of the given mode, which no one else can
    // open and which vanishes unless the caller links it under its name.
    // anchorFd is the open folder that anchorPath (ending in "/") names, below which the
    // members' folders are reached without following any link; kTargetFolders reaches each
    // member's folder as its path names it; kAnchorLater waits for the caller to make the
    // folder anchorPath names and give it with AnchorMade, memory serving until then.
    static constexpr int kTargetFolders = -2;
    static constexpr int kAnchorLater = -3;
    ParallelExpander(const platform::FileStream& archive, std::string folder,
                     std::vector<Span> plan, int anchorFd = -1, mode_t mode = 0,
                     std::string anchorPath = {});
    ~ParallelExpander();
    ParallelExpander(const ParallelExpander&) = delete;
    ParallelExpander& operator=(const ParallelExpander&) = delete;

    int Workers() const { return m_pool->Workers(); }

    // The member of the plan's index, whose data the caller found at offset with packedSize,
    // expanded (waiting for it); nullopt when the caller is to expand it itself: no worker, not
    // started yet, not the data the plan named, too large to be held in memory, or its bytes
    // could not be kept. Members of the plan before index that were not taken are dropped.
    std::optional<ExpandedMember> Take(std::size_t index, std::int64_t offset,
                                       std::int64_t packedSize);

    // The folder anchorPath names, made and opened by the caller; it stays open for as long
    // as this expander.
    void AnchorMade(int fd);

    // Test seams: the number of workers (-1, the default, follows the processors), the budget
    // (0 restores the default), and the most expanded bytes held at once.
    static void SetWorkersForTesting(int workers);
    static void SetBudgetForTesting(std::size_t budget);
    static std::size_t PeakHeldForTesting();

private:
    struct Job;
    class Worker;

    void QueueAhead();
    bool Unnamed() const { return m_anchorMode != -1; }
    platform::FolderHandle OpenNearest(const std::string& folder) const;
    // The bytes the member at index is expected to expand to, from its gzip trailer.
    std::int64_t ExpectedSize(const Span& span) const;
    // Under the pool's lock: whether a member expanded ahead onto a disk with that many bytes
    // free still leaves room for every member before it, in their turn.
    bool LeavesRoom(const Job& job, std::int64_t free) const;

    const platform::FileStream& m_archive;
    const std::string m_folder;
    const std::vector<Span> m_plan;
    const int m_anchorMode;
    std::atomic<int> m_anchorFd;
    const std::string m_anchorPath;
    const mode_t m_mode;
    const std::size_t m_budget;
    std::atomic<bool> m_unnamedRefused{false};

    // Under the pool's lock:
    std::size_t m_nextQueued = 0;
    std::size_t m_current = 0; // the member the caller is on
    bool m_waitingForRoom = false;
    // The room the members of the plan take on disk, summed from the first (for those
    // up to m_nextQueued).
    std::vector<std::int64_t> m_room{0};
    std::deque<std::shared_ptr<Job>> m_ahead; // queued and not taken, in plan order
    // Last: its workers stop before the rest goes.
    std::unique_ptr<WorkerPool> m_pool;
};
