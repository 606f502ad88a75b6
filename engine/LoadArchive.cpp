#include "engine/UtilArchive.h"

#include "engine/ArchiveFormat.h"
#include "engine/ArchiveListing.h"
#include "engine/ArchiveLock.h"
#include "engine/ArchiveSession.h"
#include "engine/EngineAsk.h"
#include "engine/EngineContext.h"
#include "engine/EngineReport.h"
#include "engine/WorkerThreads.h"
#include "platform/DosDate.h"
#include "platform/Errors.h"
#include "platform/FileStream.h"
#include "platform/FileSys.h"
#include "platform/Format.h"

#include <chrono>
#include <cstdint>
#include <ctime>
#include <deque>
#include <exception>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

constexpr const char* kMsgLoading = "Chargement de l'archive.";
constexpr const char* kCaptionLoading = "Vandrel - Chargement de l'archive (qmz), patientez s.v.p";
constexpr const char* kMsgModified =
    "Certains fichiers ont été modifiés depuis la dernière sauvegarde";
constexpr const char* kMsgHeaderFailed = "Impossible de modifier l'en-tête du fichier";
constexpr const char* kMsgHeaderDone = "L'en-tête du fichier a été modifiée";

std::string DamagedArchiveMessage(std::int64_t position) {
    return "L'archive est endommagée à la position " + std::to_string(position) +
           ".\rLes fichiers qui suivent ne peuvent pas être lus.";
}

// The state of each row from one stat. Each folder is opened once for all its rows, and each
// file looked up by its name alone: a long folder path is not walked again for every file.
// A missing file or a folder is state 2; a disk time without a packed form cannot be
// compared, so it counts as unchanged.
class MemberStates {
public:
    explicit MemberStates(std::size_t maxFolders = kMaxFolders) : m_maxFolders(maxFolders) {}
    ~MemberStates() { CloseFolders(); }
    MemberStates(const MemberStates&) = delete;
    MemberStates& operator=(const MemberStates&) = delete;

    int Of(const std::string& folder, const std::string& name, std::int32_t storedDate) {
        struct stat st {};
        if (!Stat(folder, name, st) || S_ISDIR(st.st_mode))
            return TListingRow::Missing;
        const std::optional<std::int32_t> onDisk = platform::TimeToDosDateTime(st.st_mtime);
        return onDisk && *onDisk > storedDate ? TListingRow::Modified : TListingRow::Archived;
    }

private:
    // Descriptors kept open at once, well below the process's limit.
    static constexpr std::size_t kMaxFolders = 256;

    bool Stat(const std::string& folder, const std::string& name, struct stat& st) {
        // Only a folder that ends in "/" joins its name as a path would.
        if (folder.empty() || folder.back() != '/' || name.empty()) {
            const std::string full = folder + name;
            return !full.empty() && ::stat(full.c_str(), &st) == 0;
        }
        auto it = m_folders.find(folder);
        if (it == m_folders.end()) {
            if (m_folders.size() >= m_maxFolders)
                CloseFolders();
            // A folder that cannot be opened holds no file that could be stat'ed.
            it = m_folders.emplace(folder, ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC))
                     .first;
        }
        return it->second >= 0 && ::fstatat(it->second, name.c_str(), &st, 0) == 0;
    }

    void CloseFolders() {
        for (const auto& [folder, fd] : m_folders)
            if (fd >= 0)
                ::close(fd);
        m_folders.clear();
    }

    const std::size_t m_maxFolders;
    std::unordered_map<std::string, int> m_folders;
};

// The rows' states, a chunk of rows at a time, on the workers of a pool, while the loading
// thread reads the records on; it appends the rows in the archive's order as their chunks are
// done, so the states and the order are those of a load on one thread.
class StatePipeline {
public:
    // appended: called on the loading thread for each row as it is appended.
    StatePipeline(TArchiveListing& listing, std::function<void(const TListingRow&)> appended)
        : m_listing(listing), m_appended(std::move(appended)) {
        WorkerPool::Settings settings;
        settings.workers = WorkerCount(-1, kMaxWorkers);
        settings.memory = kChunksAhead;
        settings.workerDescriptors = static_cast<int>(kWorkerFolders);
        settings.batch = 1;
        m_pool = std::make_unique<WorkerPool>(settings, [] { return std::make_unique<Worker>(); });
    }
    ~StatePipeline() {
        {
            const std::lock_guard lock(m_pool->Mutex());
            for (const auto& chunk : m_chunks)
                m_pool->Drop(*chunk);
        }
        m_pool->Stop();
    }
    StatePipeline(const StatePipeline&) = delete;
    StatePipeline& operator=(const StatePipeline&) = delete;

    // False without workers: the loading thread finds the states itself.
    bool Parallel() const { return m_pool->Workers() > 0; }

    // A row whose state is still to be found.
    void Add(TListingRow row) {
        if (!m_filling)
            m_filling = std::make_shared<Chunk>();
        m_filling->rows.push_back(std::move(row));
        if (m_filling->rows.size() < kChunkRows)
            return;
        Submit();
        Append(false);
    }

    // Every row left, in order, once its state is known.
    void Finish() {
        if (m_filling && !m_filling->rows.empty())
            Submit();
        Append(true);
    }

private:
    static constexpr std::size_t kChunkRows = 256;
    static constexpr std::size_t kChunksAhead = 64;
    static constexpr std::size_t kWorkerFolders = 32;
    static constexpr std::size_t kMaxWorkers = 8;

    struct Chunk final : PoolJob {
        std::vector<TListingRow> rows;
    };
    class Worker final : public PoolWorker {
    public:
        Worker() : m_states(kWorkerFolders) {}
        void Start(PoolJob&) override {}
        void Run(PoolJob& job) override {
            for (TListingRow& row : static_cast<Chunk&>(job).rows)
                row.ImageIndex = m_states.Of(row.Folder, row.Caption, row.FileDate.value_or(0));
        }
        bool Finish(PoolJob&) override { return false; }

    private:
        MemberStates m_states;
    };

    void Submit() {
        // One unit of the pool's memory per chunk: so many chunks ahead at most.
        for (;;) {
            {
                const std::lock_guard lock(m_pool->Mutex());
                if (m_pool->Fits({1, 0})) {
                    m_pool->Queue(m_filling, {1, 0});
                    break;
                }
            }
            AppendFirst();
        }
        m_pool->Wake(false);
        m_chunks.push_back(std::move(m_filling));
        m_filling.reset();
    }

    // Appends the rows of the first chunk, waiting for it; false when there is none.
    bool AppendFirst() {
        if (m_chunks.empty())
            return false;
        {
            std::unique_lock lock(m_pool->Mutex());
            Chunk& first = *m_chunks.front();
            m_pool->WaitDone(lock, first);
            m_pool->Taken(first);
        }
        const std::shared_ptr<Chunk> chunk = std::move(m_chunks.front());
        m_chunks.pop_front();
        for (TListingRow& row : chunk->rows)
            m_appended(m_listing.Add(std::move(row)));
        return true;
    }

    // The chunks done at the front; all of them when wait.
    void Append(bool wait) {
        while (!m_chunks.empty()) {
            if (!wait) {
                const std::lock_guard lock(m_pool->Mutex());
                if (!m_chunks.front()->done)
                    return;
            }
            AppendFirst();
        }
    }

    TArchiveListing& m_listing;
    const std::function<void(const TListingRow&)> m_appended;
    std::unique_ptr<WorkerPool> m_pool;
    std::deque<std::shared_ptr<Chunk>> m_chunks; // queued, in the archive's order
    std::shared_ptr<Chunk> m_filling;
};

TListingRow MakeRow(std::int64_t position, const TArchiveEntry& entry, MemberStates* states) {
    TListingRow row;
    row.Caption = entry.Name();
    row.Folder = entry.Path();
    row.Size = entry.Size();
    row.PackedSize = entry.PackedSize();
    row.FileDate = entry.FileDate();
    row.TypeName = entry.TypeName();
    row.Position = position;
    row.ImageIndex = states != nullptr ? states->Of(row.Folder, row.Caption, entry.FileDate())
                                       : TListingRow::Archived;
    return row;
}

// Lets the pending messages through some sixty times a second, not once per row: each pass of
// the event loop costs more than a row.
class MessagePump {
public:
    explicit MessagePump(const EngineContext& host) : m_host(host) {}
    void operator()() {
        const auto now = std::chrono::steady_clock::now();
        if (now - m_last < std::chrono::milliseconds(16))
            return;
        m_last = now;
        m_host.Report.ProcessMessages();
    }

private:
    const EngineContext m_host;
    std::chrono::steady_clock::time_point m_last{};
};

} // namespace

LoadResult LoadArchive(const EngineContext& host, bool showWait, void* sender, bool rowStates) {
    const std::string archive = host.Session.ArchiveFile();
    if (!platform::FileExists(archive))
        return {};

    if (showWait)
        host.Report.ShowWait(kMsgLoading);
    std::int64_t total = 0;
    host.Report.SetStatusText("");
    host.Report.SetCaption(kCaptionLoading);
    host.Session.SetCommentText("");
    host.Report.SetBusyCursor(true);
    TArchiveListing& listing = host.Session.Listing();
    listing.Clear();

    std::optional<platform::FileStream> file;
    std::optional<platform::FileIdentity> listed;
    bool walked = false;
    bool notArchive = false;
    bool modified = false;
    WalkResult walk;
    std::exception_ptr error;
    try {
        file.emplace(archive, platform::OpenMode::Read, platform::Share::DenyNone);
        // The file read, not whatever the name may name by the time the load ends.
        listed = platform::FileIdentityOf(file->Handle());
        const TArchiveHeader header = ReadArchiveHeader(*file);
        if (!SignatureMatches(header)) {
            notArchive = true;
            host.Ask.MessageBox(platform::MsgType::Error, platform::mbOK,
                                std::string(kMsgIncompatibleArchive));
        } else {
            host.Session.SetCommentText(header.Comment());
            // The walk never leaves the file and stops at a damaged record, after its row.
            TArchiveEntry record;
            MessagePump pump(host);
            auto appended = [&](const TListingRow& row) {
                if (row.ImageIndex == TListingRow::Modified)
                    modified = true;
                total += row.Size.value_or(0);
                pump();
            };
            std::optional<StatePipeline> pipeline;
            if (rowStates)
                pipeline.emplace(listing, appended);
            if (pipeline && pipeline->Parallel()) {
                // The rows read before an error are listed all the same.
                try {
                    walk = WalkRecords(*file, record,
                                       [&](std::int64_t position, const TArchiveEntry& e) {
                                           pipeline->Add(MakeRow(position, e, nullptr));
                                           return true;
                                       });
                } catch (...) {
                    pipeline->Finish();
                    throw;
                }
                pipeline->Finish();
            } else {
                MemberStates states;
                walk =
                    WalkRecords(*file, record, [&](std::int64_t position, const TArchiveEntry& e) {
                        appended(listing.Add(MakeRow(position, e, rowStates ? &states : nullptr)));
                        return true;
                    });
            }
            walked = true;
        }
    } catch (...) {
        error = std::current_exception();
    }

    if (host.Report.WaitShown())
        host.Report.CloseWait();
    host.Report.SetBusyCursor(false);
    file.reset();
    const int rows = listing.Count();
    host.Report.SetStatusText(" " + std::to_string(rows) + " fichier(s)  " +
                              platform::FormatFloatN(static_cast<double>(total) / 1000.0, 2) +
                              " Ko");
    host.Report.SetCaption("Vandrel - [ " + platform::ExtractFileName(archive) + " ]");
    host.Report.SetCommandEnabled(EngineCommand::Restaure, rows > 0);
    host.Report.SetCommandEnabled(EngineCommand::SelfExtractor, rows > 0);
    host.Report.SetCommandEnabled(EngineCommand::Archiver, true);
    host.Report.ListViewFileClick(sender);
    host.Session.SetListedArchive(listed, true);
    host.Session.SetListChanged(false);
    listing.AlphaSort([&host](const TListingRow& a, const TListingRow& b) {
        return host.Report.ListViewFileCompare(a, b);
    });

    if (error)
        std::rethrow_exception(error);
    if (!walked)
        return {.notArchive = notArchive};
    // The rows before the damage stay listed; the user must know that the rest is unreadable
    // before an update rewrites the archive from them. Unattended loads show nothing (no one
    // would answer); the result tells the unattended run to leave the archive alone.
    if (walk.Damaged() && showWait)
        host.Ask.MessageBox(platform::MsgType::Error, platform::mbOK,
                            DamagedArchiveMessage(walk.DamagePosition));
    if (modified && showWait)
        host.Ask.MessageBox(platform::MsgType::Information, platform::mbOK, kMsgModified);
    return {.damaged = walk.Damaged()};
}

void UpdateArchiveHeader(const EngineContext& host) {
    const std::string archive = host.Session.ArchiveFile();
    std::optional<platform::FileIdentity> written;
    try {
        // An update running meanwhile would rename its new archive over the one written here.
        const ArchiveLock lock(archive);
        if (!lock.Acquired()) {
            host.Ask.MessageBox(platform::MsgType::Error, platform::mbOK,
                                ArchiveLock::HeldMessage(archive));
            return;
        }
        // Under the lock, so that no update can come between the check and the write.
        host.Session.CheckListedArchive(host.Report, host.Ask);
        platform::FileStream file(archive, platform::OpenMode::ReadWrite,
                                  platform::Share::Exclusive);
        TArchiveHeader header = ReadArchiveHeader(file);
        if (!SignatureMatches(header)) {
            host.Ask.MessageBox(platform::MsgType::Error, platform::mbOK,
                                std::string(kMsgIncompatibleArchive));
            return;
        }
        // Byte 18 and the comment bytes past the new text keep what the file held.
        header.SetSignature();
        header.SetComment(host.Session.CommentText());
        file.Seek(0);
        WriteArchiveHeader(file, header);
        written = platform::FileIdentityOf(file.Handle());
        // Closed before the box, so that a failing close is not reported as success.
        file.Close();
    } catch (const platform::Error&) {
        host.Ask.MessageBox(platform::MsgType::Error, platform::mbOK, kMsgHeaderFailed);
        return;
    }
    // Our own write: the listing still stands for the archive.
    host.Session.SetListedArchive(written, false);
    host.Ask.MessageBox(platform::MsgType::Information, platform::mbOK, kMsgHeaderDone);
}
