#include "session/AutomaticSave.h"

#include "autobackup/Journal.h"
#include "autobackup/OrlimetSettings.h"
#include "engine/ArchiveFormat.h"
#include "engine/ArchiveSession.h"
#include "engine/EngineContext.h"
#include "engine/EngineReport.h"
#include "engine/MemberPacker.h"
#include "engine/UpdateJournal.h"
#include "engine/UtilArchive.h"
#include "platform/Errors.h"
#include "platform/FileStream.h"
#include "platform/FileSys.h"
#include "session/AddFiles.h"
#include "session/SelectionList.h"

#include <memory>
#include <optional>
#include <vector>

namespace {

// The archive's header carries the signature; false also when it cannot be read.
bool ArchiveSignatureReadable(const std::string& archive) {
    try {
        platform::FileStream file(archive, platform::OpenMode::Read, platform::Share::DenyNone);
        return SignatureMatches(ReadArchiveHeader(file));
    } catch (const platform::Error&) {
        return false;
    }
}

} // namespace

int RunAutomaticSave(const EngineContext& host, const AddFilesServices& services) {
    TArchiveSession& session = host.Session;
    // Nobody is there to read a box: the reload of a changed archive says nothing either.
    struct Unattended {
        TArchiveSession& session;
        ~Unattended() { session.SetUnattended(false); }
    } unattended{session};
    session.SetUnattended(true);
    const std::optional<autobackup::OrlimetSettings> settings =
        autobackup::LoadOrlimetSettings(autobackup::OrlimetCfgPath(session.ExeDir()));
    if (!settings || !platform::FileExists(settings->Auto_Arch))
        return kAutoSaveNothingToDo;
    session.SetArchiveFile(settings->Auto_Arch);
    // A copy over the archive that a killed run left half done would read as damage.
    if (!FinishInterruptedAutoUpdate(host))
        return kAutoSaveFailed;
    // The states of the rows are shown to no one here: the files are not looked at twice.
    const LoadResult loaded = LoadArchive(host, false, &session, false);
    if (!platform::FileExists(settings->Auto_Script))
        return kAutoSaveNothingToDo;
    // An update would rewrite the archive from the rows read: what lies past the damage, or
    // a whole file that is no archive, would be lost. The archive is left as it is.
    const std::string& archive = session.ArchiveFile();
    if (loaded.damaged || !ArchiveSignatureReadable(archive)) {
        if (!autobackup::AppendToExistingJournal(autobackup::JournalPath(session.ExeDir()),
                                                 DamagedArchiveJournalLine) &&
            loaded.damaged) {
            // No journal to say it: the application's error box does (a file that is no
            // archive had the load's own box).
            throw platform::Error(DamagedArchiveMessage(platform::ExtractFileName(archive)));
        }
        return kAutoSaveFailed;
    }
    host.Report.SetBusyCursor(true);
    AutoUpdateResult result = AutoUpdateResult::NotUpdated;
    try {
        // The files found are packed while the list is still being read; the pass takes them.
        auto packer = std::make_unique<MemberPacker>(PackSettings::Of(host.Report.Gzip1()));
        LoadScriptIntoList(host, services, settings->Auto_Script, packer.get());
        result = AutoUpdateArchive(host, std::move(packer));
    } catch (...) {
        host.Report.SetBusyCursor(false);
        throw;
    }
    host.Report.SetBusyCursor(false);
    return result == AutoUpdateResult::Updated ? kAutoSaveUpdated : kAutoSaveFailed;
}

void LoadScriptIntoList(const EngineContext& host, const AddFilesServices& services,
                        const std::string& listFile, MemberPacker* packer) {
    TAddFiles adding(host, services, false);
    adding.PackAheadInto(packer);
    const std::vector<std::string> lines = ReadSelectionList(listFile);
    host.Report.SetBusyCursor(true);
    for (const std::string& line : lines) {
        if (!host.Session.AddingActive)
            break;
        adding.AddLine(line);
    }
    adding.Finish();
}
