/*
 * Handles the self-extractor command. It asks where to save, refuses the archive itself as the
 * target, confirms an overwrite, lets the user archive pending changes and checks for the stub,
 * and only then builds the program. Each refusal or cancellation returns before anything is
 * written. The busy cursor brackets the build, and a single message reports success or failure.
 */
#include "archiver/dialogs/SelfExtractor.h"

#include "archiver/dialogs/Prompts.h"
#include "engine/ArchiveSession.h"
#include "engine/SelfExtractorFile.h"
#include "platform/FileSys.h"
#include "platform/MessageService.h"
#include "platform/ui/FileDialogs.h"

#include <exception>
#include <optional>

using platform::MsgType;

namespace {

const char* const kBuildFailed = "Impossible de créer l'archive autoextractible!";

} // namespace

void SelfExtractorExecute(const TArchiveSession& state, const std::string& exeDir,
                          platform::ui::FileDialogRequest& SaveDialog1,
                          const std::function<bool()>& archiveFirst,
                          const std::function<void(bool busy)>& setBusyCursor) {
    const std::string archive = state.ArchiveFile();
    if (archive.empty() || !platform::FileExists(archive))
        return;

    SaveDialog1.kind = platform::ui::FileDialogRequest::Kind::Save;
    SaveDialog1.title = "Enregistrer l'auto-extractible sous...";
    SaveDialog1.filter = "Fichier exe(*.exe)";
    SaveDialog1.defaultExt = "exe";
    // Proposes the archive's name with an .exe extension, for example "a.qmz" becomes "a.exe".
    SaveDialog1.fileName = platform::ChangeFileExt(archive, ".exe");
    // The request object belongs to the caller, so the settings written above stay in it after
    // this call.
    const std::optional<std::string> chosen = platform::ui::FileDialogs().Run(SaveDialog1);
    if (!chosen)
        return;
    const std::string target = *chosen;

    // Replacing the archive by the program would lose the archive the window shows.
    if (platform::SameFile(target, archive)) {
        platform::MessageDlg("Le fichier de destination est identique au fichier source.",
                             MsgType::Error, platform::mbOK);
        return;
    }
    if (platform::FileExists(target) && !ConfirmOverwrite(platform::ExtractFileName(target)))
        return;
    // Asked only after the target is settled, so cancelling here leaves the archive unchanged and
    // writes nothing.
    if (!archiveFirst())
        return;

    const std::string stub = exeDir + "sfx.bin";
    if (!platform::FileExists(stub)) {
        platform::MessageDlg("Impossible de créer une archive autoextractible,\r"
                             "le fichier sfx.bin est absent, réinstallez le programme\r"
                             "afin de remédier à ce problème.",
                             MsgType::Warning, platform::mbOK);
        return;
    }

    bool built = false;
    // The cursor goes back to normal after the build, whether it succeeded or threw a
    // std::exception.
    setBusyCursor(true);
    try {
        BuildSelfExtractor(stub, archive, target);
        built = true;
    } catch (const std::exception&) {
        // Every failure has the one message below; the target is left as it was.
    }
    setBusyCursor(false);
    if (built)
        platform::MessageDlg("L'archive auto-extractible a été construite avec succès.",
                             MsgType::Information, platform::mbOK);
    else
        platform::MessageDlg(kBuildFailed, MsgType::Error, platform::mbOK);
}
