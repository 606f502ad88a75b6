#include "session/AddFiles.h"

#include "engine/ArchiveListing.h"
#include "engine/ArchiveSession.h"
#include "engine/EngineAsk.h"
#include "engine/EngineReport.h"
#include "engine/UtilFile.h"
#include "platform/DosDate.h"
#include "platform/Errors.h"
#include "platform/FileSys.h"

#include <algorithm>
#include <optional>

namespace {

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
      m_archiveFile(host.Session.ArchiveFile()) {
    m_host.Session.AddingActive = true;
    m_host.Session.KnownFiles.clear();
    const TArchiveListing& listing = m_host.Session.Listing();
    m_host.Session.KnownFiles.reserve(static_cast<std::size_t>(listing.Count()));
    for (int i = 0; i < listing.Count(); ++i)
        m_host.Session.KnownFiles.insert(TArchiveListing::FullPath(listing.Row(i)));
}

TAddFiles::~TAddFiles() {
    m_host.Report.SetBusyCursor(false);
    m_host.Session.KnownFiles.clear();
}

bool TAddFiles::IsArchiveItself(const std::string& path) const {
    // The archive's path is kept normalised; a list line or a walked folder may spell it with
    // "." or "//". Only paths ending in the archive's name need the normalised form.
    const std::string& archive = m_archiveFile;
    return !archive.empty() &&
           platform::ExtractFileName(path) == platform::ExtractFileName(archive) &&
           platform::AbsolutePath(path) == archive;
}

TAddFiles::Result TAddFiles::Admit(std::string& path, bool mustExist) {
    if (platform::ExtractFileName(path).size() > MaxNameBytes) {
        path = m_services.NewName ? m_services.NewName(path) : std::string();
        if (path.empty())
            return Result::NoNewName;
    }
    // Exact comparisons: names that differ in case are two files here.
    if (IsArchiveItself(path))
        return Result::ArchiveItself;
    if (!m_host.Session.KnownFiles.insert(path).second)
        return Result::Known;
    // A pipe, device or socket is no file to archive: reading one would never end.
    if (mustExist && !platform::RegularFileExists(path))
        return Result::Missing;
    // A name or folder cut to fit its field would restore as another file.
    const std::string name = platform::ExtractFileName(path);
    if (name.empty() || name.size() > MaxNameBytes ||
        platform::ExtractFilePath(path).size() > MaxFolderBytes) {
        if (m_unstorable++ == 0)
            m_firstUnstorable = path;
        return Result::Unstorable;
    }
    return Result::Added;
}

void TAddFiles::AppendRow(const std::string& path, std::int64_t size, std::time_t time,
                          bool timeKnown, bool found) {
    TListingRow row;
    row.Caption = platform::ExtractFileName(path);
    row.Folder = platform::ExtractFilePath(path);
    // The whole size: a file of 2 GiB or more is listed as it is, the update refuses it.
    row.Size = size;
    // A time without a packed form (before 1980, after 2107) is listed without a date, so that
    // such a file is still added.
    if (timeKnown)
        row.FileDate = platform::TimeToDosDateTime(time);
    row.TypeName = m_services.TypeName ? m_services.TypeName(path, found) : std::string();
    row.ImageIndex = TListingRow::New;
    m_host.Session.Listing().Add(std::move(row));
}

TAddFiles::Result TAddFiles::AddPath(const std::string& path, bool mustExist) {
    std::string p = path;
    const Result result = Admit(p, mustExist);
    if (result != Result::Added)
        return result;
    // The exact name: a name holding "*" or "?" is a name like any other here.
    const std::optional<std::time_t> time = platform::FileModTime(p);
    AppendRow(p, platform::FileSize64(p).value_or(0), time.value_or(0), time.has_value(), false);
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
        if (Admit(p, false) == Result::Added)
            AppendRow(p, entry.Size, entry.Time, true, true);
    } catch (...) {
        // Ends this walk quietly; the rows added so far stay.
        return false;
    }
    return m_host.Session.AddingActive;
}

void TAddFiles::Finish() {
    m_host.Report.SetBusyCursor(false);
    if (m_interactive && m_unstorable > 0) {
        m_host.Ask.MessageBox(platform::MsgType::Warning, platform::mbOK,
                              UnstorableMessage(m_unstorable, m_firstUnstorable));
        m_unstorable = 0;
    }
}
