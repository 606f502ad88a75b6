#include "session/AddFiles.h"

#include "engine/ArchiveListing.h"
#include "engine/ArchiveSession.h"
#include "engine/EngineAsk.h"
#include "engine/EngineReport.h"
#include "engine/MemberPacker.h"
#include "engine/UtilFile.h"
#include "platform/DosDate.h"
#include "platform/Errors.h"
#include "platform/FileSys.h"

#include <algorithm>
#include <optional>

namespace {

// The name and the folder (with its last "/") of a path, without copies.
std::string_view NameOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string_view(path)
                                      : std::string_view(path).substr(slash + 1);
}

std::size_t FolderLength(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? 0 : slash + 1;
}

std::string UnstorableMessage(int count, const std::string& first) {
    return "Impossible d'ajouter " + std::to_string(count) +
           " fichier(s) à la liste,\rle nom ou le dossier est trop long pour l'archive.\r"
           "Premier fichier : < " +
           first + " >";
}

} // namespace

// --- TAddFiles ---

TAddFiles::TAddFiles(const EngineContext& host, AddFilesServices services, bool interactive)
    : m_host(host), m_services(std::move(services)), m_interactive(interactive),
      m_archiveFile(host.Session.ArchiveFile()),
      m_archiveKey(m_archiveFile.empty() ? std::nullopt : KeyOf(m_archiveFile)) {
    m_host.Session.AddingActive = true;
    m_host.Session.KnownFiles.clear();
    const TArchiveListing& listing = m_host.Session.Listing();
    m_host.Session.KnownFiles.reserve(static_cast<std::size_t>(listing.Count()));
    for (int i = 0; i < listing.Count(); ++i)
        m_host.Session.KnownFiles.insert(TArchiveListing::FullPath(listing.Row(i)));
}

void TAddFiles::PackAheadInto(MemberPacker* packer) {
    m_packer = packer;
    if (!packer)
        return;
    // The update packs every listed file again: the members' files first, in row order, as
    // far as the packer takes them.
    const TArchiveListing& listing = m_host.Session.Listing();
    for (int i = 0; i < listing.Count(); ++i) {
        const TListingRow& row = listing.Row(i);
        HintFile(i, TArchiveListing::FullPath(row), row.Size.value_or(0));
    }
    FlushHints();
}

namespace {

// Enough files for a worker's share, few enough that the workers start at once.
constexpr std::size_t kHintBatch = 64;

} // namespace

void TAddFiles::HintFile(int index, std::string path, std::int64_t size) {
    m_hints.push_back({index, std::move(path), size});
    if (m_hints.size() >= kHintBatch)
        FlushHints();
}

void TAddFiles::FlushHints() noexcept {
    if (m_packer && !m_hints.empty()) {
        try {
            m_packer->Hint(m_hints);
        } catch (...) {
            // Not hinted: the pass packs them in their turn.
        }
    }
    m_hints.clear();
}

TAddFiles::~TAddFiles() {
    FlushHints();
    m_host.Report.SetBusyCursor(false);
    m_host.Session.KnownFiles.clear();
}

std::optional<TAddFiles::FileKey> TAddFiles::KeyOf(const std::string& path) {
    const std::optional<platform::FileIdentity> id = platform::FileIdentityOf(path);
    if (!id)
        return std::nullopt;
    return FileKey{id->device, id->inode};
}

bool TAddFiles::IsArchiveItself(const std::string& path, std::optional<FileKey> found) const {
    const std::string& archive = m_archiveFile;
    if (archive.empty())
        return false;
    // A link to its folder, a link to it or a second hard link: the same file is the archive.
    if (m_archiveKey) {
        if (!found)
            found = KeyOf(path);
        if (found == m_archiveKey)
            return true;
    }
    // The archive's path is kept normalised; a list line or a walked folder may spell it with
    // "." or "//". Only paths ending in the archive's name need the normalised form. A new
    // archive not made yet has no file to compare with.
    return NameOf(path) == NameOf(archive) && platform::AbsolutePath(path) == archive;
}

TAddFiles::Result TAddFiles::Admit(std::string& path, bool mustExist,
                                   std::optional<FileKey> found) {
    if (NameOf(path).size() > MaxNameBytes) {
        path = m_services.NewName ? m_services.NewName(path) : std::string();
        if (path.empty())
            return Result::NoNewName;
        // Renamed: another name, looked at anew.
        found.reset();
    }
    // Exact comparisons: names that differ in case are two files here.
    if (IsArchiveItself(path, found))
        return Result::ArchiveItself;
    if (!m_host.Session.KnownFiles.insert(path).second)
        return Result::Known;
    // A pipe, device or socket is no file to archive: reading one would never end.
    if (mustExist && !platform::RegularFileExists(path))
        return Result::Missing;
    // A name or folder cut to fit its field would restore as another file.
    const std::string_view name = NameOf(path);
    if (name.empty() || name.size() > MaxNameBytes || FolderLength(path) > MaxFolderBytes) {
        if (m_unstorable++ == 0)
            m_firstUnstorable = path;
        return Result::Unstorable;
    }
    return Result::Added;
}

void TAddFiles::AppendRow(std::string path, std::int64_t size, std::time_t time, bool timeKnown,
                          bool found) {
    TListingRow row;
    row.Caption = platform::ExtractFileName(path);
    row.Folder = platform::ExtractFilePath(path);
    // The whole size: a file of 2 GiB or more is listed as it is, the update refuses it.
    row.Size = size;
    // A time without a packed form (before 1980, after 2107) is listed without a date, so that
    // such a file is still added. A listing shown to no one needs none.
    if (timeKnown && !m_packer)
        row.FileDate = platform::TimeToDosDateTime(time);
    // Stored in the member's record: looked up on every road.
    row.TypeName = m_services.TypeName ? m_services.TypeName(path, found) : std::string();
    row.ImageIndex = TListingRow::New;
    TArchiveListing& listing = m_host.Session.Listing();
    const int index = listing.Count();
    listing.Add(std::move(row));
    if (m_packer)
        HintFile(index, std::move(path), size);
}

TAddFiles::Result TAddFiles::AddPath(const std::string& path, bool mustExist) {
    std::string p = path;
    const Result result = Admit(p, mustExist, std::nullopt);
    if (result != Result::Added)
        return result;
    // The exact name: a name holding "*" or "?" is a name like any other here.
    const std::optional<std::time_t> time = platform::FileModTime(p);
    const std::int64_t size = platform::FileSize64(p).value_or(0);
    AppendRow(std::move(p), size, time.value_or(0), time.has_value(), false);
    return result;
}

TAddFiles::LineOutcome TAddFiles::AddLine(const std::string& line) {
    const TSelectionLine parsed = ParseSelectionLine(line);
    if (!parsed.FolderEntry)
        return {false, AddPath(parsed.Path, true)};
    if (platform::DirectoryExists(parsed.Path))
        AddFolder(parsed.Path, parsed.Ext);
    return {true, Result::Added};
}

void TAddFiles::AddFolder(const std::string& folder, const std::string& ext) {
    AddFolderFiles(folder, ext, [this](const std::string& walked, const TSearchEntry& entry) {
        return AddFoundFile(walked, entry);
    });
}

bool TAddFiles::AddFoundFile(const std::string& folder, const TSearchEntry& entry) {
    // Where the Escape key and a close request are seen, and the wait window moves.
    m_host.Report.ProcessMessages();
    try {
        std::string p = folder + entry.Name;
        if (Admit(p, false, FileKey{entry.Device, entry.Inode}) == Result::Added)
            AppendRow(std::move(p), entry.Size, entry.Time, true, true);
    } catch (...) {
        // Ends this walk quietly; the rows added so far stay.
        return false;
    }
    return m_host.Session.AddingActive;
}

void TAddFiles::Finish() {
    FlushHints();
    m_host.Report.SetBusyCursor(false);
    if (m_interactive && m_unstorable > 0) {
        m_host.Ask.MessageBox(platform::MsgType::Warning, platform::mbOK,
                              UnstorableMessage(m_unstorable, m_firstUnstorable));
        m_unstorable = 0;
    }
}
