#include "engine/ViewMember.h"

#include "engine/ArchiveFormat.h"
#include "engine/ArchiveListing.h"
#include "engine/ArchiveSession.h"
#include "engine/EngineAsk.h"
#include "engine/EngineContext.h"
#include "engine/EngineReport.h"
#include "engine/Gzip.h"
#include "engine/MemberExpander.h"
#include "engine/RestoreMember.h"
#include "engine/UtilArchive.h"
#include "platform/Errors.h"
#include "platform/FileStream.h"
#include "platform/FileSys.h"
#include "platform/MessageService.h"
#include "platform/RunFolder.h"

#include <cerrno>
#include <cstdlib>
#include <unistd.h>
#include <utility>

using platform::MsgType;

namespace {

// Restores the cursor and the gzip component's progress handler however the extraction ends.
class ExtractionScope {
public:
    explicit ExtractionScope(const EngineContext& host)
        : m_host(host), m_saved(std::move(host.Report.Gzip1().OnProgress)), m_busy(host.Report) {
        m_host.Report.Gzip1().OnProgress = nullptr;
    }
    ~ExtractionScope() { m_host.Report.Gzip1().OnProgress = std::move(m_saved); }
    ExtractionScope(const ExtractionScope&) = delete;
    ExtractionScope& operator=(const ExtractionScope&) = delete;

private:
    const EngineContext m_host;
    TGzip::ProgressHandler m_saved;
    BusyCursor m_busy;
};

} // namespace

void ViewArchivedMember(const EngineContext& host, const std::string& fullPath,
                        const std::function<void(const std::string& path)>& show) {
    const std::string archiveFile = host.Session.ArchiveFile();
    if (archiveFile.empty() || !platform::FileExists(archiveFile))
        return;
    // The row's position must point into the archive as it is now.
    host.Session.CheckListedArchive(host.Report, host.Ask);
    const TListingRow* row = host.Session.Listing().Selected();
    const std::optional<std::int64_t> position = row ? row->Position : std::nullopt;
    if (!position) {
        host.Ask.MessageBox(MsgType::Information, platform::mbOK,
                            "Le fichier < " + platform::ExtractFileName(fullPath) +
                                " > ne se trouve pas dans l'archive");
        return;
    }

    // The copy shown stays in the run's private folder, removed with it; it has a folder of its
    // own, as a member may be named like the run's files.
    const std::unique_ptr<platform::RunFolder> run = MakeRunFolder(host.Session);
    std::string extracted;
    bool found = false;
    {
        ExtractionScope scope(host);
        platform::FileStream archive(archiveFile, platform::OpenMode::Read,
                                     platform::Share::DenyNone);
        if (!SignatureMatches(ReadArchiveHeader(archive))) {
            host.Ask.MessageBox(MsgType::Error, platform::mbOK,
                                std::string(kMsgIncompatibleArchive));
            return;
        }
        TArchiveEntry entry;
        found = FindMember(archive, position, fullPath, entry) == MemberLookup::Found;
        if (found) {
            const std::string name = entry.Name();
            // The stored name becomes a path: it must name a file inside the folder.
            if (!IsSafeMemberName(name)) {
                host.Ask.MessageBox(MsgType::Error, platform::mbOK, InvalidMemberNameMessage(name));
                return;
            }
            run->Folder("vue");
            extracted = run->File("vue/" + name);
            // FindMember checked that a whole record lies at the position.
            const TPackedMember member{*position + static_cast<std::int64_t>(kArchiveEntrySize),
                                       entry.PackedSize(), &host.Report.Gzip1()};
            TMemberExpander expander(archive);
            const int code = ExpandOverTarget(expander, member, extracted, TempGzPath(*run));
            if (code != GzipResult::Done)
                host.Ask.MessageBox(MsgType::Error, platform::mbOK, DecompressFailedMessage(name));
        }
    }
    if (!found) {
        host.Ask.MessageBox(MsgType::Information, platform::mbOK,
                            "Le fichier < " + fullPath + " > ne se trouve pas dans l'archive");
        return;
    }
    if (!platform::FileExists(extracted) || !show)
        return;
    // The viewer opens the copy by its path: it must still be ours.
    run->CheckIntact();
    show(extracted);
}
