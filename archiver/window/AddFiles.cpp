#include "archiver/window/AddFiles.h"

#include "archiver/dialogs/FileValide.h"
#include "archiver/window/Main.h"
#include "engine/ArchiveListing.h"
#include "engine/MemberPacker.h"
#include "engine/UtilFile.h"
#include "platform/DosDate.h"
#include "platform/Errors.h"
#include "platform/FileSys.h"
#include "platform/Mask.h"
#include "platform/TextFile.h"
#include "platform/ui/ShellInfo.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <optional>

namespace {

// The folder's files that match mask and its subfolders that a walk enters, both in name
// order (the directory's own order is arbitrary). Empty for a folder that cannot be read.
void ListFolder(const std::string& path, const std::string& mask, std::vector<TSearchEntry>& files,
                std::vector<std::string>& folders) {
    DIR* dir = ::opendir(path.c_str());
    if (!dir)
        return;
    const int fd = ::dirfd(dir);
    while (const dirent* d = ::readdir(dir)) {
        const std::string name = d->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat st {};
        if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            if (name[0] != '.')
                folders.push_back(name);
            continue;
        }
        if (S_ISLNK(st.st_mode)) {
            // A link stands for the file it points to; links to folders are left alone so
            // that a walk cannot loop or wander out of its tree. Broken links find nothing.
            if (::fstatat(fd, name.c_str(), &st, 0) != 0 || S_ISDIR(st.st_mode))
                continue;
        }
        // Devices, pipes and sockets are no files to archive: reading a pipe would block.
        if (!S_ISREG(st.st_mode) || !platform::MatchesMask(name, mask))
            continue;
        files.push_back({name, static_cast<std::int64_t>(st.st_size), st.st_mtime});
    }
    ::closedir(dir);
    std::sort(files.begin(), files.end(),
              [](const TSearchEntry& a, const TSearchEntry& b) { return a.Name < b.Name; });
    std::sort(folders.begin(), folders.end());
}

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

void AddFolderFiles(const std::string& folder, const std::string& ext,
                    const FoundFileCallback& callback) {
    std::string path = platform::IncludeTrailingPathDelimiter(folder);
    const std::string mask = ext == "*.*" ? ext : "*." + ext;
    WalkFolder(path, mask, callback);
}

bool WalkFolder(std::string& path, const std::string& mask, const FoundFileCallback& callback) {
    const std::size_t length = path.size();
    std::vector<TSearchEntry> files;
    std::vector<std::string> folders;
    ListFolder(path, mask, files, folders);
    for (const TSearchEntry& entry : files)
        if (!callback(path, entry))
            return false;
    for (const std::string& name : folders) {
        path += name;
        path += '/';
        const bool goOn = WalkFolder(path, mask, callback);
        path.resize(length);
        if (!goOn)
            return false;
    }
    return true;
}

TSelectionLine ParseSelectionLine(const std::string& line) {
    const std::size_t slash = line.find("/*.");
    if (slash == std::string::npos)
        return {false, line, {}};
    const std::string spec = line.substr(slash + 1);
    std::string folder = line.substr(0, slash);
    if (folder.empty())
        folder = "/";
    return {true, folder, spec == "*.*" ? spec : spec.substr(2)};
}

std::vector<std::string> ReadSelectionList(const std::string& path) {
    std::string text;
    if (const int err = platform::ReadFileWhole(path, text))
        throw platform::FileOpenError(path, err);
    return platform::SplitTextLines(text);
}

void WriteSelectionList(const std::string& path, const std::vector<std::string>& lines) {
    if (const int err = platform::ReplaceFileWhole(path, platform::JoinTextLines(lines)))
        throw platform::FileCreateError(path, err);
}

// --- TAddFiles ---

TAddFiles::TAddFiles(TMainVandrel2002& window, bool interactive)
    : m_window(window), m_busy(window), m_interactive(interactive),
      m_archiveFile(window.ArchiveFile()) {
    m_window.AddingActive = true;
    m_window.KnownFiles.clear();
    const TArchiveListing& listing = m_window.Listing();
    m_window.KnownFiles.reserve(static_cast<std::size_t>(listing.Count()));
    for (int i = 0; i < listing.Count(); ++i)
        m_window.KnownFiles.insert(TArchiveListing::FullPath(listing.Row(i)));
}

void TAddFiles::PackAheadInto(MemberPacker* packer) {
    m_packer = packer;
    if (!packer)
        return;
    // The update packs every listed file again: the members' files first, in row order, as
    // far as the packer takes them.
    const TArchiveListing& listing = m_window.Listing();
    for (int i = 0; i < listing.Count(); ++i) {
        const TListingRow& row = listing.Row(i);
        packer->Hint(i, TArchiveListing::FullPath(row), row.Size.value_or(0));
    }
}

TAddFiles::~TAddFiles() {
    m_window.SetBusyCursor(false);
    m_window.KnownFiles.clear();
}

bool TAddFiles::IsArchiveItself(const std::string& path) const {
    // The archive's path is kept normalised; a list line or a walked folder may spell it with
    // "." or "//". Only paths ending in the archive's name need the normalised form.
    const std::string& archive = m_archiveFile;
    return !archive.empty() && NameOf(path) == NameOf(archive) &&
           platform::AbsolutePath(path) == archive;
}

TAddFiles::Result TAddFiles::Admit(std::string& path, bool mustExist) {
    if (NameOf(path).size() > MaxNameBytes) {
        path = AskValidFileName(
            [this](const std::string& oldName, const std::string& newName) {
                return ShellRenameFile(m_window, oldName, newName);
            },
            path, &m_window);
        if (path.empty())
            return Result::NoNewName;
    }
    // Exact comparisons: names that differ in case are two files here.
    if (IsArchiveItself(path))
        return Result::ArchiveItself;
    if (!m_window.KnownFiles.insert(path).second)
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

void TAddFiles::AppendRow(const std::string& path, std::int64_t size, std::time_t time,
                          bool timeKnown, bool found) {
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
    row.TypeName =
        found ? platform::ui::TypeNameOfRegularFile(path) : platform::ui::TypeNameOf(path);
    row.ImageIndex = TListingRow::New;
    TArchiveListing& listing = m_window.Listing();
    const int index = listing.Count();
    listing.Add(std::move(row));
    if (m_packer)
        m_packer->Hint(index, path, size);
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
    m_window.ProcessMessages();
    try {
        std::string p = folder + entry.Name;
        if (Admit(p, false) == Result::Added)
            AppendRow(p, entry.Size, entry.Time, true, true);
    } catch (...) {
        // Ends this walk quietly; the rows added so far stay.
        return false;
    }
    return m_window.AddingActive;
}

void TAddFiles::Finish() {
    m_window.SetBusyCursor(false);
    if (m_interactive && m_unstorable > 0) {
        platform::MessageDlg(UnstorableMessage(m_unstorable, m_firstUnstorable),
                             platform::MsgType::Warning, platform::mbOK);
        m_unstorable = 0;
    }
}
