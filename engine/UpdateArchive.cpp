#include "engine/UtilArchive.h"

#include "engine/ArchiveFormat.h"
#include "engine/ArchiveListing.h"
#include "engine/ArchiveLock.h"
#include "engine/ArchiveReplace.h"
#include "engine/ArchiveSession.h"
#include "engine/ArchiveWriter.h"
#include "engine/EngineAsk.h"
#include "engine/EngineContext.h"
#include "engine/EngineReport.h"
#include "engine/Gzip.h"
#include "engine/MemberPacker.h"
#include "engine/UpdateJournal.h"
#include "engine/UtilFile.h"
#include "platform/DosDate.h"
#include "platform/Errors.h"
#include "platform/FileStream.h"
#include "platform/FileSys.h"
#include "platform/Format.h"
#include "platform/Mounts.h"
#include "platform/RunFolder.h"

#include <algorithm>
#include <ctime>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

using platform::MsgType;

namespace {

constexpr const char* kLabelFilePrefix = "Fichier : ";
constexpr const char* kLabelPathPrefix = "Dossier : ";
constexpr const char* kLabelDone = "Terminé";
constexpr const char* kLabelReplacing = "Mise à jour de l'archive...";
constexpr const char* kLabelReplaced = "Mise à jour de l'archive OK";
constexpr const char* kCancelled = "Opération annulée";

std::string CannotArchiveMessage(const std::string& name) {
    return "Impossible d'archiver le fichier < " + name +
           " >\rce fichier est probablement utilisé par Windows";
}

std::string TooLargeMessage(const std::string& name) {
    return "Impossible d'archiver le fichier < " + name +
           " >\rsa taille atteint la limite de 2 Go du format d'archive";
}

std::string ArchiveFullMessage(const std::string& name) {
    return "Impossible d'archiver le fichier < " + name +
           " >\rl'archive dépasserait la taille limite de 2 Go";
}

std::string NameTooLongMessage(const std::string& name) {
    return "Impossible d'archiver le fichier < " + name +
           " >\rson nom ou son dossier est trop long pour l'archive";
}

std::string NotInArchiveMessage(const std::string& fullPath) {
    return "Le fichier < " + fullPath + " > ne se trouve pas dans l'archive";
}

std::string ChangedDuringRunMessage(const std::string& archive) {
    return "L'archive < " + platform::ExtractFileName(archive) +
           " > a été modifiée par un autre programme pendant l'opération,\rOpération annulée.";
}

std::string LowSpaceMessage(const std::string& archive) {
    return "Espace insuffisant sur le lecteur ( " + platform::MountPointOf(archive) +
           "),\rOpération annulée.";
}

// The comment without its first 12 characters, the length of "[dd/mm/yyyy]"; a UTF-8
// character across that cut goes with them rather than being split.
std::string_view AfterDate(std::string_view text) {
    constexpr std::size_t kDateLength = 12;
    if (text.size() <= kDateLength)
        return {};
    std::size_t start = CutUtf8(text, kDateLength).size();
    while (start < kDateLength || CutUtf8(text, start).size() != start)
        ++start;
    return text.substr(start);
}

// The header's comment; the header cuts it to 82 bytes.
std::string NewComment(const EngineContext& host) {
    const std::string text = host.Session.CommentText();
    if (!host.Session.DateComment())
        return text;
    return platform::FormatDateTime("[dd/mm/yyyy]", std::time(nullptr)) +
           std::string(AfterDate(text));
}

// One stat answers whether the file exists, and gives its mode, size and time. A pipe or a
// device exists too: the row then cannot be archived, which is not the same as vanished.
bool StatFile(const std::string& path, struct stat& st) {
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// Whether the file's name and folder can be stored whole.
bool NameFits(const std::string& file) {
    return platform::ExtractFileName(file).size() <= TArchiveEntry::NameCapacity &&
           platform::ExtractFilePath(file).size() <= TArchiveEntry::PathCapacity;
}

enum class PassEnd { Completed, Stopped, Refused };
enum class Carry { Carried, Passed, Refused };

// One run over the listing that writes the new archive. The new archive, and the packed
// members too large to be held in memory, live in the run's private folder: no other user
// reads or foresees them, and no other run shares them. Files are packed ahead on worker
// threads while this one writes the members in listing order.
class UpdatePass {
public:
    // ahead: the packer the files of the rows were hinted to, if any.
    UpdatePass(const EngineContext& host, platform::RunFolder& run, bool interactive, bool existing,
               std::unique_ptr<MemberPacker> ahead = {})
        : m_host(host), m_run(run), m_interactive(interactive), m_existing(existing),
          m_packer(std::move(ahead)), m_archive(host.Session.ArchiveFile()),
          m_newArchName(platform::ExtractFileName(m_archive) + ".new"),
          m_newArch(run.File(m_newArchName)) {}
    ~UpdatePass() { Cleanup(); }
    UpdatePass(const UpdatePass&) = delete;
    UpdatePass& operator=(const UpdatePass&) = delete;

    const std::string& NewArch() const { return m_newArch; }
    // False, with the error kept, when the run's folder or the new archive in it was changed
    // under the run: what lies under NewArch() is then not what this run wrote.
    bool Intact(std::exception_ptr& error) const;

    PassEnd Run();
    void CloseOld() { m_old.reset(); }
    // Closes the new archive; true when it may replace the archive. Complete: every member is
    // whole, so a failure here is an error. Otherwise a new archive keeps its whole members
    // and an existing archive's replacement is given up.
    bool CloseNew(bool complete, std::exception_ptr& error);
    // Removes our files; the lock and the archive are not ours to touch here.
    void Cleanup() noexcept;

private:
    void Begin();
    void Report(const std::string& text) {
        if (m_interactive)
            m_host.Ask.MessageBox(MsgType::Error, platform::mbOK, text);
    }
    // False when the pass must end (the old archive failed its signature test).
    bool ArchiveOne(const TListingRow& row, const std::string& file, PackedFile packed);
    // Queues the files of the rows from index on for packing ahead, as far as the packer takes.
    void PackAhead(int index);
    // The file of row index looked at, and packed unless its name cannot be stored.
    PackedFile Packed(int index, const std::string& file);
    bool KeepEarlier(const TListingRow& row, const std::string& file) {
        return !m_old || CarryOver(row, file, false) != Carry::Refused;
    }
    Carry CarryOver(const TListingRow& row, const std::string& file, bool vanished);
    // Record position of a member found by its full path, for rows whose stored position no
    // longer fits the archive (another program rewrote it since it was loaded).
    std::optional<std::int64_t> PositionByPath(const std::string& file);

    const EngineContext m_host;
    platform::RunFolder& m_run;
    const bool m_interactive;
    const bool m_existing;
    std::unique_ptr<MemberPacker> m_packer;
    const std::string m_archive;
    const std::string m_newArchName;
    const std::string m_newArch;
    bool m_newMade = false;
    std::optional<platform::FileIdentity> m_newFile;
    int m_nextQueued = 0;
    std::unique_ptr<ArchiveWriter> m_writer;
    std::optional<platform::FileStream> m_old;
    // One record buffer for the whole run: the undefined bytes after a short string's
    // characters keep whatever an earlier record left there.
    TArchiveEntry m_record;
    std::optional<std::unordered_map<std::string, std::int64_t>> m_byPath;
};

void UpdatePass::Begin() {
    m_newMade = true;
    platform::FileStream made = m_run.CreateFile(m_newArchName);
    m_newFile = platform::FileIdentityOf(made.Handle());
    m_writer = std::make_unique<ArchiveWriter>(std::move(made));
    m_writer->WriteHeader(MakeArchiveHeader(NewComment(m_host)));
    if (m_existing) {
        m_old.emplace(m_archive, platform::OpenMode::Read, platform::Share::DenyNone);
        // The rows stand for the file listed: another one renamed in since the check could
        // only be rewritten from rows that are not its own.
        const TArchiveSession& session = m_host.Session;
        if (session.FollowsArchiveFile() && session.ListedArchive() &&
            platform::FileIdentityOf(m_old->Handle()) != *session.ListedArchive())
            throw platform::Error(ChangedDuringRunMessage(m_archive));
    }
    if (m_packer)
        m_packer->BeginPass(m_run.Handle(), m_run.Path());
    else
        m_packer = std::make_unique<MemberPacker>(PackSettings::Of(m_host.Report.Gzip1()),
                                                  m_run.Handle(), m_run.Path());
}

PassEnd UpdatePass::Run() {
    Begin();
    // Whatever ends the pass, what was packed ahead goes, and so do the workers.
    struct DropPacker {
        std::unique_ptr<MemberPacker>& packer;
        ~DropPacker() { packer.reset(); }
    } dropPacker{m_packer};
    // A file that is no archive is never replaced, even when no member has to be carried over.
    if (m_old && !SignatureMatches(ReadArchiveHeader(*m_old))) {
        m_host.Ask.MessageBox(MsgType::Error, platform::mbOK, std::string(kMsgIncompatibleArchive));
        return PassEnd::Refused;
    }
    TArchiveListing& listing = m_host.Session.Listing();
    for (int i = 0; i < listing.Count(); ++i) {
        std::string file = TArchiveListing::FullPath(listing.Row(i));
        struct stat st {};
        // A new archive passes over rows without a file before any display.
        if (!m_existing && !StatFile(file, st))
            continue;
        if (m_interactive) {
            m_host.Report.SetProgressPosition(i);
            m_host.Report.SetLabelFile(kLabelFilePrefix + platform::ExtractFileName(file));
            m_host.Report.SetLabelPath(kLabelPathPrefix + platform::ExtractFilePath(file));
            m_host.Report.ProcessMessages();
            if (m_host.Ask.StopAsked())
                return PassEnd::Stopped;
            // The messages let through may have changed the listing.
            if (i >= listing.Count())
                break;
            file = TArchiveListing::FullPath(listing.Row(i));
        }
        const TListingRow& row = listing.Row(i);
        PackAhead(i);
        PackedFile packed = Packed(i, file);
        if (packed.found != PackedFile::Found::Missing) {
            if (!ArchiveOne(row, file, std::move(packed)))
                return PassEnd::Refused;
        } else if (m_existing && !(m_interactive && m_host.Ask.RecupeFileChecked())) {
            if (CarryOver(row, file, true) == Carry::Refused)
                return PassEnd::Refused;
        }
    }
    return PassEnd::Completed;
}

void UpdatePass::PackAhead(int index) {
    m_nextQueued = std::max(m_nextQueued, index);
    if (!m_packer->WantsMore())
        return;
    const TArchiveListing& listing = m_host.Session.Listing();
    while (m_nextQueued < listing.Count()) {
        const TListingRow& row = listing.Row(m_nextQueued);
        const std::string file = TArchiveListing::FullPath(row);
        // The worker looks at the file; its size here only sizes its share of the budget.
        const std::int64_t size = row.Size.value_or(0);
        if (NameFits(file) && !m_packer->Queue(m_nextQueued, file, size))
            break;
        ++m_nextQueued;
    }
    m_packer->Wake();
}

PackedFile UpdatePass::Packed(int index, const std::string& file) {
    TGzip& gzip = m_host.Report.Gzip1();
    gzip.BeginProgress();
    auto follow = [&gzip](std::int64_t count, std::int64_t total) {
        gzip.FollowProgress(count, total);
    };
    std::optional<PackedFile> packed = m_packer->Take(index, file, follow);
    if (!packed)
        return m_packer->PackHere(file, follow, NameFits(file));
    if (packed->read > 0)
        gzip.FollowProgress(packed->read, packed->read);
    return std::move(*packed);
}

bool UpdatePass::ArchiveOne(const TListingRow& row, const std::string& file, PackedFile packed) {
    using Found = PackedFile::Found;
    const std::string name = platform::ExtractFileName(file);
    const std::string folder = platform::ExtractFilePath(file);
    // A pipe, device or socket under the row's name is no file that vanished: whatever was
    // archived under it stays.
    if (packed.found == Found::NotRegular) {
        Report(CannotArchiveMessage(name));
        return KeepEarlier(row, file);
    }
    // Never stored cut: a cut name or folder would restore as another file.
    if (!NameFits(file)) {
        Report(NameTooLongMessage(name));
        return KeepEarlier(row, file);
    }
    if (packed.found == Found::TooLarge) {
        Report(TooLargeMessage(name));
        return KeepEarlier(row, file);
    }
    if (packed.error)
        std::rethrow_exception(packed.error);
    // A file that kept giving bytes far past its size: refused before it could fill the disk.
    if (packed.found == Found::Packed && packed.code == GzipCopy::TooLong) {
        Report(TooLargeMessage(name));
        return KeepEarlier(row, file);
    }
    if (packed.found != Found::Packed || packed.code != GzipCopy::Done) {
        // The earlier member is the only backup of a file that is held open: keep it.
        Report(CannotArchiveMessage(name));
        return KeepEarlier(row, file);
    }
    const struct stat& after = packed.after;
    const std::int64_t packedSize = packed.data->Size();
    if (!FitsSizeField(after.st_size)) {
        Report(TooLargeMessage(name));
        return KeepEarlier(row, file);
    }
    if (!m_writer->Fits(packedSize)) {
        Report(ArchiveFullMessage(name));
        return KeepEarlier(row, file);
    }
    m_record.SetName(name);
    m_record.SetPath(folder);
    // A time outside 1980..2107 has no packed form.
    m_record.SetFileDate(platform::TimeToDosDateTime(after.st_mtime).value_or(0));
    m_record.SetTypeName(row.TypeName);
    m_record.SetFiller(0);
    m_record.SetSize(static_cast<std::int32_t>(after.st_size));
    m_record.SetPackedSize(static_cast<std::int32_t>(packedSize));
    if (packed.data->InMemory())
        m_writer->AppendMember(m_record, packed.data->Bytes(),
                               static_cast<std::size_t>(packedSize));
    else
        m_writer->AppendMember(m_record, packed.data->Rewound(), packedSize);
    return true;
}

Carry UpdatePass::CarryOver(const TListingRow& row, const std::string& file, bool vanished) {
    if (!SignatureMatches(ReadArchiveHeader(*m_old))) {
        m_host.Ask.MessageBox(MsgType::Error, platform::mbOK, std::string(kMsgIncompatibleArchive));
        return Carry::Refused;
    }
    switch (FindMember(*m_old, row.Position, file, m_record)) {
    case MemberLookup::NoPosition:
        if (vanished && m_interactive)
            m_host.Ask.MessageBox(MsgType::Information, platform::mbOK, NotInArchiveMessage(file));
        return Carry::Passed;
    case MemberLookup::NotFound: {
        // The row's position points elsewhere when the archive was rewritten by another
        // program since it was loaded: find the member by its path rather than lose it.
        const std::optional<std::int64_t> position = PositionByPath(file);
        if (!position || FindMember(*m_old, position, file, m_record) != MemberLookup::Found)
            return Carry::Passed;
        break;
    }
    case MemberLookup::Found:
        break;
    }
    // Data that runs past the end of the old archive is damage: the pass ends on it.
    const std::int64_t packed = m_record.PackedSize();
    if (packed < 0 || packed > m_old->Size() - m_old->Position())
        throw platform::StreamReadError();
    if (!m_writer->Fits(packed)) {
        if (vanished)
            Report(ArchiveFullMessage(m_record.Name()));
        return Carry::Passed;
    }
    m_writer->AppendMember(m_record, *m_old, packed);
    return Carry::Carried;
}

std::optional<std::int64_t> UpdatePass::PositionByPath(const std::string& file) {
    if (!m_byPath) {
        m_byPath.emplace();
        TArchiveEntry entry;
        WalkRecords(*m_old, entry, [this](std::int64_t position, const TArchiveEntry& e) {
            m_byPath->emplace(e.FullPath(), position);
            return true;
        });
    }
    const auto it = m_byPath->find(file);
    if (it == m_byPath->end())
        return std::nullopt;
    return it->second;
}

bool UpdatePass::CloseNew(bool complete, std::exception_ptr& error) {
    if (!m_writer)
        return false;
    if (complete) {
        try {
            m_writer->Finish();
            return true;
        } catch (...) {
            if (!error)
                error = std::current_exception();
        }
    }
    return !m_existing && m_writer->CloseAtLastMember();
}

void UpdatePass::Cleanup() noexcept {
    m_packer.reset();
    m_old.reset();
    m_writer.reset();
    if (m_newMade)
        platform::DeleteFile(m_newArch);
    m_newMade = false;
}

bool UpdatePass::Intact(std::exception_ptr& error) const {
    try {
        if (!m_newFile)
            throw platform::RunFolderChangedError(m_run.Path());
        m_run.CheckIntact(m_newArchName, *m_newFile);
        return true;
    } catch (...) {
        if (!error)
            error = std::current_exception();
        return false;
    }
}

// Puts the new archive in place after the free-space test; the archive is untouched unless
// the replacement succeeds whole.
void ReplaceStep(const EngineContext& host, const std::string& newArch,
                 const std::string& archive) {
    host.Report.SetLabelFile(kLabelReplacing);
    host.Report.SetLabelPath("");
    host.Report.ProcessMessages();
    if (EnoughDiskSpace(newArch, archive)) {
        try {
            ReplaceArchiveFile(newArch, archive, host.Session.TempDir());
            host.Report.SetLabelFile(kLabelReplaced);
        } catch (const ArchiveKeptError& e) {
            // The archive may be damaged: the user must know where the new one is.
            host.Ask.MessageBox(MsgType::Error, platform::mbOK, e.what());
            host.Report.SetLabelFile(kCancelled);
        } catch (const platform::Error&) {
            host.Ask.MessageBox(MsgType::Error, platform::mbOK, kCancelled);
            host.Report.SetLabelFile(kCancelled);
        }
        platform::DeleteFile(newArch);
        host.Report.ProcessMessages();
        return;
    }
    host.Ask.MessageBox(MsgType::Warning, platform::mbOK, LowSpaceMessage(archive));
    platform::DeleteFile(newArch);
    host.Report.SetLabelFile(kCancelled);
    host.Report.ProcessMessages();
}

// A copy over the archive in place that an earlier run left unfinished is finished before
// anything reads the archive; false, after saying so, when it cannot be.
bool FinishEarlierReplacement(const EngineContext& host, const std::string& archive,
                              bool interactive) {
    const std::string name = platform::ExtractFileName(archive);
    try {
        std::vector<std::string> abandoned;
        const std::optional<std::string> finished = FinishKeptReplacement(archive, &abandoned);
        // The user's own archive is kept; the new one that was not used is named.
        for (const std::string& kept : abandoned) {
            const std::string message = AbandonedReplacementMessage(name, kept);
            if (interactive)
                host.Ask.MessageBox(MsgType::Information, platform::mbOK, message);
            else
                AppendUpdateJournalLine(host.Session.ExeDir(), MessageJournalLine(message));
        }
        if (!finished)
            return true;
        if (interactive)
            host.Ask.MessageBox(MsgType::Information, platform::mbOK,
                                FinishedReplacementMessage(name));
        else
            AppendUpdateJournalLine(host.Session.ExeDir(), FinishedReplacementJournalLine(name));
        return true;
    } catch (const ArchiveKeptError& e) {
        if (interactive)
            host.Ask.MessageBox(MsgType::Error, platform::mbOK, e.what());
        else if (!AppendUpdateJournalLine(host.Session.ExeDir(),
                                          KeptArchiveJournalLine(name, e.Kept())))
            throw; // no journal to tell it: the application's error box
    } catch (const KeptCopyDamagedError& e) {
        // The archive is left as it is, and so is the copy: the user decides.
        if (interactive)
            host.Ask.MessageBox(MsgType::Error, platform::mbOK, e.what());
        else if (!AppendUpdateJournalLine(host.Session.ExeDir(), MessageJournalLine(e.what())))
            throw;
    }
    return false;
}

// What the two ways of running an update tell, and how: the interactive one in boxes and
// labels of the progress dialog, the unattended one in lines of the journal.
class UpdateReports {
public:
    virtual ~UpdateReports() = default;
    virtual bool Interactive() const = 0;
    // Another run holds the archive's lock.
    virtual void LockHeld(const std::string& archive) = 0;
    // The reload of an archive another program changed found damage, or no archive: the load
    // told it in its box where one is shown; the archive is left as it is.
    virtual void ReloadRefused(const std::string& archive, const LoadResult& reloaded) = 0;
    // Whether the pass carries members over from the archive as it is on disk.
    virtual bool ArchiveExists(const std::string& archive) = 0;
    // Puts the new archive in place; a failure that ends the run goes to error.
    virtual void Replace(const std::string& newArch, const std::string& archive,
                         std::exception_ptr& error) = 0;
};

// The update itself, the same for both: under the archive's lock, an earlier replacement
// finished, the listing checked against the archive, the pass in the run's folder, the
// replacement and the clean-up. nullopt when the run did not begin (the lock held, or an
// earlier replacement that could not be finished, both told already); otherwise how the pass
// ended, with what it raised kept in error for the caller to raise once the lock is released.
std::optional<PassEnd> RunUpdate(const EngineContext& host, UpdateReports& reports,
                                 std::unique_ptr<MemberPacker> ahead, std::exception_ptr& error) {
    const std::string archive = host.Session.ArchiveFile();
    const ArchiveLock lock(archive);
    if (!lock.Acquired()) {
        reports.LockHeld(archive);
        return std::nullopt;
    }
    if (!FinishEarlierReplacement(host, archive, reports.Interactive()))
        return std::nullopt;
    // Under the lock, so that no other run can write the archive between the check and the
    // pass over the rows: what another program wrote since the load must not be lost.
    const LoadResult reloaded = host.Session.CheckListedArchive(host.Report, host.Ask);
    if (reloaded.damaged || reloaded.notArchive) {
        reports.ReloadRefused(archive, reloaded);
        return std::nullopt;
    }
    const bool existing = reports.ArchiveExists(archive);
    // A work folder that cannot take the run's folder counts as missing; when the system's
    // temporary folder takes none either, the error goes to the caller.
    const std::unique_ptr<platform::RunFolder> run = MakeRunFolder(host.Session);
    UpdatePass pass(host, *run, reports.Interactive(), existing, std::move(ahead));
    PassEnd end = PassEnd::Stopped;
    try {
        end = pass.Run();
    } catch (...) {
        error = std::current_exception();
    }
    pass.CloseOld();
    const bool complete = end == PassEnd::Completed && !error;
    // A new archive is written from the members done, however the pass ended; an existing
    // one is replaced only after a pass over every row.
    if (existing) {
        if (complete && pass.CloseNew(true, error) && pass.Intact(error))
            reports.Replace(pass.NewArch(), archive, error);
    } else if (pass.CloseNew(!error, error) && pass.Intact(error)) {
        reports.Replace(pass.NewArch(), archive, error);
    }
    pass.Cleanup();
    return end;
}

class InteractiveReports final : public UpdateReports {
public:
    explicit InteractiveReports(const EngineContext& host) : m_host(host) {}
    bool Interactive() const override { return true; }
    void LockHeld(const std::string& archive) override {
        m_host.Ask.MessageBox(MsgType::Error, platform::mbOK, ArchiveLock::HeldMessage(archive));
    }
    // The reload's box said it; the user chooses what comes next.
    void ReloadRefused(const std::string&, const LoadResult&) override {}
    bool ArchiveExists(const std::string& archive) override {
        return platform::FileExists(archive);
    }
    void Replace(const std::string& newArch, const std::string& archive,
                 std::exception_ptr&) override {
        ReplaceStep(m_host, newArch, archive);
    }

private:
    const EngineContext m_host;
};

class UnattendedReports final : public UpdateReports {
public:
    explicit UnattendedReports(const EngineContext& host) : m_host(host) {}
    bool Interactive() const override { return false; }
    void LockHeld(const std::string& archive) override {
        // Another run of this user is writing it; nobody is there to be told but the journal,
        // and when there is none, the application's error box.
        if (!AppendUpdateJournalLine(m_host.Session.ExeDir(), ArchiveLockedJournalLine))
            throw platform::Error(ArchiveLock::HeldMessage(archive));
    }
    void ReloadRefused(const std::string& archive, const LoadResult& reloaded) override {
        // No box for damage unattended: the journal says it, or the application's error box
        // when there is none. A file that is no archive had the load's own box.
        if (!AppendUpdateJournalLine(m_host.Session.ExeDir(), DamagedArchiveJournalLine) &&
            reloaded.damaged)
            throw platform::Error(DamagedArchiveMessage(platform::ExtractFileName(archive)));
    }
    // Only called for an archive that exists: a missing one fails to open, writing nothing.
    bool ArchiveExists(const std::string&) override { return true; }
    void Replace(const std::string& newArch, const std::string& archive,
                 std::exception_ptr& error) override {
        if (!EnoughDiskSpace(newArch, archive)) {
            diskTooFull = true;
            return;
        }
        try {
            ReplaceArchiveFile(newArch, archive, m_host.Session.TempDir());
            replaced = true;
        } catch (const ArchiveKeptError& e) {
            // The archive may be damaged: the journal says where the new one is, or the error
            // box when there is no journal.
            if (!AppendUpdateJournalLine(
                    m_host.Session.ExeDir(),
                    KeptArchiveJournalLine(platform::ExtractFileName(archive), e.Kept())))
                error = std::current_exception();
        } catch (const platform::Error&) {
            // The archive is as it was; the backup was not made, which is no success.
            error = std::current_exception();
        }
    }

    bool replaced = false;
    bool diskTooFull = false;

private:
    const EngineContext m_host;
};

} // namespace

void UpdateArchive(const EngineContext& host, void* sender) {
    StopRequested = false;
    InteractiveReports reports(host);
    std::exception_ptr error;
    const std::optional<PassEnd> end = RunUpdate(host, reports, {}, error);
    if (!end)
        return;
    host.Report.SetLabelFile(kLabelDone);
    host.Report.ProcessMessages();
    if (error)
        std::rethrow_exception(error);
    if (*end == PassEnd::Refused)
        return;
    try {
        LoadArchive(host, true, sender);
    } catch (const std::exception&) {
        // The archive is written; a listing that cannot be reloaded changes nothing to it.
    }
}

bool FinishInterruptedAutoUpdate(const EngineContext& host) {
    const std::string archive = host.Session.ArchiveFile();
    const ArchiveLock lock(archive);
    if (!lock.Acquired())
        return true;
    return FinishEarlierReplacement(host, archive, false);
}

AutoUpdateResult AutoUpdateArchive(const EngineContext& host, std::unique_ptr<MemberPacker> ahead) {
    UnattendedReports reports(host);
    std::exception_ptr error;
    if (!RunUpdate(host, reports, std::move(ahead), error))
        return AutoUpdateResult::NotUpdated;
    if (error)
        std::rethrow_exception(error);
    // Told once the lock is released.
    if (reports.diskTooFull) {
        AppendUpdateJournalLine(host.Session.ExeDir(), LowDiskSpaceJournalLine);
        return AutoUpdateResult::NotUpdated;
    }
    return reports.replaced ? AutoUpdateResult::Updated : AutoUpdateResult::NotUpdated;
}
