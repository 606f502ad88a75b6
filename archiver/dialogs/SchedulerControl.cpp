#include "archiver/dialogs/SchedulerControl.h"

#include "engine/UtilFile.h"
#include "platform/FileSys.h"
#include "platform/MessageService.h"
#include "platform/Shell.h"
#include "platform/ui/WindowClass.h"

#include <QString>

namespace {

// The entry's path without its extension, as the shortcut helper takes it; "" without a
// folder, since a bare name would land in whatever the current folder is.
std::string entryBase() {
    const std::string startup = GetShellFolder("STARTUP");
    if (startup.empty())
        return {};
    return platform::IncludeTrailingPathDelimiter(startup) + SchedulerEntryName;
}

void closeRunningScheduler() {
    // Waits until the running copy has handled it; it gives up its name before answering.
    platform::ui::SendCloseMessage(QString::fromLatin1(SchedulerWindowClass));
}

} // namespace

std::string SchedulerEntryPath() {
    const std::string base = entryBase();
    return base.empty() ? std::string() : base + ".desktop";
}

void InstallScheduler(const std::string& exeDir) {
    const std::string exe = exeDir + SchedulerProgramName;
    if (!platform::FileExists(exe)) {
        platform::MessageDlg(std::string("Impossible de démarrer l'automate,\rle fichier \"") +
                                 SchedulerProgramName +
                                 "\" est introuvable,\rveuillez réinstaller le programme.",
                             platform::MsgType::Warning, platform::mbOK);
        return;
    }
    if (const std::string base = entryBase(); !base.empty())
        CreateShortcut(exe, base);
    closeRunningScheduler();
    // Started by its full path: a file of that name is run, never handed to a document opener.
    const int code = platform::StartProgram(exe, {}, exeDir);
    if (code <= 32) {
        const std::string text = platform::ShellErrorText(code, SchedulerProgramName, exeDir);
        if (!text.empty())
            platform::MessageDlg(text, platform::MsgType::Error, platform::mbOK);
    }
}

void RemoveScheduler() {
    if (const std::string entry = SchedulerEntryPath();
        !entry.empty() && platform::FileExists(entry))
        platform::DeleteFile(entry);
    closeRunningScheduler();
}

void ControlScheduler(const std::string& exeDir, bool automaticBackup) {
    if (automaticBackup)
        InstallScheduler(exeDir);
    else
        RemoveScheduler();
}
