#include "engine/RestoreMember.h"

#include "engine/ArchiveFormat.h"
#include "engine/ArchiveListing.h"
#include "engine/ArchiveSession.h"
#include "engine/EngineAsk.h"
#include "engine/EngineContext.h"
#include "engine/EngineReport.h"
#include "engine/Gzip.h"
#include "engine/MemberExpander.h"
#include "engine/ParallelExpander.h"
#include "engine/UtilArchive.h"
#include "engine/UtilFile.h"
#include "platform/AtomicFile.h"
#include "platform/FileStream.h"
#include "platform/FileSys.h"
#include "platform/FolderBelow.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

using platform::FileStream;
using platform::MsgType;

namespace {

bool HasParentComponent(std::string_view folder) {
    std::size_t begin = 0;
    while (begin <= folder.size()) {
        std::size_t end = folder.find('/', begin);
        if (end == std::string_view::npos)
            end = folder.size();
        if (folder.substr(begin, end - begin) == "..")
            return true;
        begin = end + 1;
    }
    return false;
}

// The folder a member goes to under the restore settings; nullopt when its stored folder
// would lead it outside the place the settings name.
std::optional<std::string> DestinationFolder(const std::string& storedFolder) {
    if (RestoreToOrigin) {
        // A folder stored by another system ("C:\...") would land relative to the working folder.
        if (storedFolder.empty() || storedFolder[0] != '/' ||
            storedFolder.find('\0') != std::string::npos)
            return std::nullopt;
        return storedFolder;
    }
    if (RestoreRebuildTree) {
        if (HasParentComponent(storedFolder) || storedFolder.find('\0') != std::string::npos)
            return std::nullopt;
        return RestoreFolder +
               (storedFolder.starts_with('/') ? storedFolder.substr(1) : storedFolder);
    }
    return RestoreFolder;
}

// The member's destination folder, or nullopt after an error box that refuses it.
std::optional<std::string> CheckedDestination(const EngineContext& host,
                                              const TArchiveEntry& entry) {
    const std::string name = entry.Name();
    if (!IsSafeMemberName(name)) {
        host.Ask.MessageBox(MsgType::Error, platform::mbOK, InvalidMemberNameMessage(name));
        return std::nullopt;
    }
    const std::string stored = entry.Path();
    std::optional<std::string> folder = DestinationFolder(stored);
    if (!folder)
        host.Ask.MessageBox(MsgType::Error, platform::mbOK,
                            InvalidMemberFolderMessage(stored, name));
    return folder;
}

void StepOverallBar(const EngineContext& host) {
    const int position = host.Report.ProgressPosition();
    if (position < host.Report.ProgressMax())
        host.Report.SetProgressPosition(position + 1);
}

// Asks about a folder once for a run of members that share it: each question reads and
// classifies the whole mount table and resolves the path.
class CDRomTest {
public:
    bool operator()(const std::string& folder) {
        if (!m_asked || folder != m_folder) {
            m_folder = folder;
            m_answer = IsCDRomDrive(folder);
            m_asked = true;
        }
        return m_answer;
    }

private:
    std::string m_folder;
    bool m_answer = false;
    bool m_asked = false;
};

// True (after the warning) when the destination lies on an optical disc.
bool RefusedOnCDRom(const EngineContext& host, CDRomTest& onCDRom, const std::string& folder,
                    const std::string& name) {
    if (!onCDRom(folder))
        return false;
    host.Ask.MessageBox(MsgType::Warning, platform::mbOK,
                        "Impossible de restaurer le fichier < " + Shown(folder + name) +
                            " >,\r"
                            "sur un CDROM, choisissez un autre dossier de destination.");
    host.Report.SetLabelFile("Opération annulée");
    return true;
}

// The destination folders of a run, opened for writing and made when missing. Below a folder
// the user chose nothing that exists there is followed: a link met on the way refuses the
// member. The stored folders are walked from the root through the user's own links only: a
// link another user could have planted refuses the member likewise.
class DestinationFolders {
public:
    explicit DestinationFolders(const FileStream& archive)
        : m_archive(platform::FileIdentityOf(archive.Handle())) {}
    // The folder open, or why it is not; valid until the next call.
    const platform::FolderBelow& Open(const std::string& folder) {
        // Members of one folder follow one another: it is walked once for all of them.
        if (!m_last.Folder.IsOpen() || folder != m_lastPath) {
            m_last = OpenAnew(folder);
            m_lastPath = folder;
        }
        return m_last;
    }
    // The mode of the new files, the umask read once for the run.
    mode_t FileMode() const { return m_fileMode; }
    // The expander that takes the chosen folder once it is made.
    void TellWhenMade(ParallelExpander& ahead) { m_ahead = &ahead; }
    // Whether name in the open folder is the archive being read, by another name or through a
    // link to its folder: a member written there would replace the archive.
    bool IsTheArchive(int folderFd, const std::string& name) const {
        struct stat st {};
        return m_archive && ::fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
               S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_dev) == m_archive->device &&
               static_cast<std::uint64_t>(st.st_ino) == m_archive->inode;
    }

private:
    platform::FolderBelow OpenAnew(const std::string& folder) {
        platform::FolderBelow opened;
        if (RestoreToOrigin)
            // A folder that cannot be made shows up as a failure to open it.
            return platform::OpenFolderByPath(folder, true);
        // The chosen folder itself is the user's: reached as he named it.
        if (!m_root.IsOpen()) {
            platform::ForceDirectories(RestoreFolder);
            m_root = platform::OpenFolder(RestoreFolder);
            if (!m_root.IsOpen()) {
                opened.Error = errno;
                return opened;
            }
            if (m_ahead != nullptr)
                m_ahead->AnchorMade(m_root.Get());
        }
        return platform::OpenFolderBelow(
            m_root.Get(), std::string_view(folder).substr(RestoreFolder.size()), true);
    }

    const std::optional<platform::FileIdentity> m_archive;
    platform::FolderHandle m_root;
    ParallelExpander* m_ahead = nullptr;
    std::string m_lastPath;
    platform::FolderBelow m_last;
    const mode_t m_fileMode = platform::AsMadeThere(0666);
};

// Opens the member's destination folder and restores the member into it, or refuses it.
// The archive is read at dataOffset, where the member's data lies.
// What was expanded ahead, when ahead has it, is the index of the member in its plan.
void RestoreInto(const EngineContext& host, TMemberExpander& expander, std::int64_t dataOffset,
                 const TArchiveEntry& entry, const std::string& folder,
                 DestinationFolders& destinations, const std::string& scratch,
                 ParallelExpander& ahead, std::size_t index) {
    const std::string name = entry.Name();
    const platform::FolderBelow& opened = destinations.Open(folder);
    if (opened.Error == ELOOP) {
        host.Ask.MessageBox(
            MsgType::Error, platform::mbOK,
            LinkInFolderMessage(folder + name,
                                RestoreToOrigin ? opened.Failed : RestoreFolder + opened.Failed));
        return;
    }
    // As before: a folder that could not be made fails the expansion.
    if (!opened.Folder.IsOpen()) {
        host.Ask.MessageBox(MsgType::Error, platform::mbOK, DecompressFailedMessage(name));
        return;
    }
    std::optional<ExpandedMember> expanded = ahead.Take(index, dataOffset, entry.PackedSize());
    // Refused as a member that cannot be written: the archive is never written over.
    if (destinations.IsTheArchive(opened.Folder.Get(), name)) {
        host.Ask.MessageBox(MsgType::Error, platform::mbOK, DecompressFailedMessage(name));
        return;
    }
    RestoreMember(host, expander, dataOffset, entry, opened.Folder.Get(), folder,
                  destinations.FileMode(), scratch, expanded ? &*expanded : nullptr);
}

// Where members are expanded ahead as nameless files: their folders that are there already,
// below the chosen folder when it is there, or the stored folders; the others are expanded
// into memory.
class AnchorFolder {
public:
    AnchorFolder() {
        if (!RestoreToOrigin)
            m_folder = platform::OpenFolder(RestoreFolder);
    }
    // A chosen folder still to be made is given to the expander once the run has made it.
    int Get() const {
        if (RestoreToOrigin)
            return ParallelExpander::kTargetFolders;
        return m_folder.IsOpen() ? m_folder.Get() : ParallelExpander::kAnchorLater;
    }

private:
    platform::FolderHandle m_folder;
};

// Where the data of every member lies, in file order, for expanding them ahead. Records are
// read from a window of the file; a damaged one ends the plan as it ends the walk.
std::vector<ParallelExpander::Span> PlanOfAllMembers(FileStream& archive) {
    std::vector<ParallelExpander::Span> plan;
    TArchiveEntry buffer;
    WalkRecords(archive, buffer, [&plan](std::int64_t position, const TArchiveEntry& entry) {
        const std::optional<std::string> folder = DestinationFolder(entry.Path());
        plan.push_back({position + static_cast<std::int64_t>(kArchiveEntrySize),
                        std::max<std::int64_t>(entry.PackedSize(), 0),
                        folder ? *folder + entry.Name() : std::string()});
        return true;
    });
    return plan;
}

void RestoreAllMembers(const EngineContext& host, FileStream& archive, platform::RunFolder& run,
                       const std::string& scratch) {
    const std::int64_t size = archive.Size();
    CDRomTest onCDRom;
    DestinationFolders destinations(archive);
    TMemberExpander expander(archive);
    // Members are expanded ahead on every processor; each is put in place here, in file order.
    const AnchorFolder anchor;
    ParallelExpander ahead(archive, run.Path(), PlanOfAllMembers(archive), anchor.Get(),
                           destinations.FileMode(), RestoreFolder);
    destinations.TellWhenMade(ahead);
    std::size_t index = 0;
    TArchiveEntry buffer;
    // Records are read from a window of the file, not one system call each.
    WalkRecords(archive, buffer, [&](std::int64_t position, const TArchiveEntry& entry) {
        const std::size_t member = index++;
        StepOverallBar(host);
        const std::string name = entry.Name();
        host.Report.SetLabelFile("Fichier : " + Shown(name));
        if (host.Ask.StopAsked())
            return false;
        const std::optional<std::string> folder = CheckedDestination(host, entry);
        if (!folder) {
            host.Report.ProcessMessages();
            return true;
        }
        host.Report.SetLabelPath("Dossier : " + Shown(*folder));
        host.Report.ProcessMessages();
        if (RefusedOnCDRom(host, onCDRom, *folder, name)) {
            host.Report.ProcessMessages();
            return true;
        }
        // A record cut short by the end of the file has no data to expand; its size field
        // may be left over from the record before it.
        const std::int64_t dataOffset = position + static_cast<std::int64_t>(kArchiveEntrySize);
        if (dataOffset > size)
            host.Ask.MessageBox(MsgType::Error, platform::mbOK, DecompressFailedMessage(name));
        else
            RestoreInto(host, expander, dataOffset, entry, *folder, destinations, scratch, ahead,
                        member);
        host.Report.ProcessMessages();
        // The walk moves to the next record itself, and ends after a damaged one.
        return true;
    });
}

// Where the data of each selected row's member should lie, from the row's position and packed
// size, in row order; a row without them plans nothing that will be asked for.
std::vector<ParallelExpander::Span> PlanOfSelectedRows(const TArchiveListing& listing) {
    std::vector<ParallelExpander::Span> plan;
    for (int i = 0; i < listing.Count(); ++i) {
        const TListingRow& row = listing.Row(i);
        if (!row.Selected())
            continue;
        const std::optional<std::int64_t> position = row.Position;
        const std::optional<std::int64_t> packed = row.PackedSize;
        const std::optional<std::string> folder = DestinationFolder(row.Folder);
        if (position && packed && *position >= 0 && *packed >= 0 &&
            *position <= INT64_MAX - static_cast<std::int64_t>(kArchiveEntrySize))
            plan.push_back({*position + static_cast<std::int64_t>(kArchiveEntrySize), *packed,
                            folder ? *folder + row.Caption : std::string()});
        else
            plan.push_back({-1, -1, {}});
    }
    return plan;
}

void RestoreSelectedMembers(const EngineContext& host, FileStream& archive,
                            platform::RunFolder& run, const std::string& scratch) {
    TArchiveListing& listing = host.Session.Listing();
    CDRomTest onCDRom;
    DestinationFolders destinations(archive);
    TMemberExpander expander(archive);
    const AnchorFolder anchor;
    ParallelExpander ahead(archive, run.Path(), PlanOfSelectedRows(listing), anchor.Get(),
                           destinations.FileMode(), RestoreFolder);
    destinations.TellWhenMade(ahead);
    std::size_t index = 0;
    for (int i = 0; i < listing.Count(); ++i) {
        const TListingRow& row = listing.Row(i);
        if (!row.Selected())
            continue;
        const std::size_t member = index++;
        StepOverallBar(host);
        const std::string fullPath = TArchiveListing::FullPath(row);
        const std::string fileName = platform::ExtractFileName(fullPath);
        const std::optional<std::int64_t> position = row.Position;
        host.Report.SetLabelFile("Fichier : " + fileName);
        if (host.Ask.StopAsked())
            break;
        TArchiveEntry entry;
        const MemberLookup found = FindMember(archive, position, fullPath, entry);
        if (found == MemberLookup::NoPosition) {
            host.Ask.MessageBox(MsgType::Information, platform::mbOK,
                                "Le fichier < " + fileName + " > ne se trouve pas dans l'archive");
            continue;
        }
        // Another file at that position, or a position outside the archive's records.
        if (found == MemberLookup::NotFound)
            continue;
        const std::optional<std::string> folder = CheckedDestination(host, entry);
        if (!folder)
            continue;
        host.Report.SetLabelPath("Dossier : " + Shown(*folder));
        host.Report.ProcessMessages();
        if (RefusedOnCDRom(host, onCDRom, *folder, entry.Name()))
            continue;
        // FindMember checked that a whole record lies at the position.
        const std::int64_t dataOffset = *position + static_cast<std::int64_t>(kArchiveEntrySize);
        RestoreInto(host, expander, dataOffset, entry, *folder, destinations, scratch, ahead,
                    member);
        host.Report.ProcessMessages();
    }
}

} // namespace

void RestoreMember(const EngineContext& host, TMemberExpander& expander, std::int64_t dataOffset,
                   const TArchiveEntry& entry, int folderFd, const std::string& destFolder,
                   mode_t mode, const std::string& scratch, ExpandedMember* expanded) {
    const std::string name = entry.Name();
    const TPackedMember member{dataOffset, entry.PackedSize(), &host.Report.Gzip1(), expanded};
    if (ExpandIntoFolder(expander, member, folderFd, destFolder, name, mode, scratch) !=
        GzipResult::Done)
        host.Ask.MessageBox(MsgType::Error, platform::mbOK, DecompressFailedMessage(name));
}

void RestoreFiles(const EngineContext& host) {
    // The selected rows' positions must point into the archive as it is now.
    host.Session.CheckListedArchive(host.Report, host.Ask);
    const std::unique_ptr<platform::RunFolder> run = MakeRunFolder(host.Session);
    // Only a member expanded in place passes through the run's folder, checked there first.
    const std::string scratch = TempGzPath(*run);
    StopRequested = false;
    BusyCursor busy(host.Report);
    // Other programs may read and write the archive meanwhile: no lock.
    FileStream archive(host.Session.ArchiveFile(), platform::OpenMode::Read,
                       platform::Share::DenyNone);
    if (!SignatureMatches(ReadArchiveHeader(archive))) {
        host.Ask.MessageBox(MsgType::Error, platform::mbOK, std::string(kMsgIncompatibleArchive));
        return;
    }
    if (RestoreMode == 0)
        RestoreAllMembers(host, archive, *run, scratch);
    else
        RestoreSelectedMembers(host, archive, *run, scratch);
    // A folder changed under the run may have taken a member meant for the disk.
    run->CheckIntact();
}
