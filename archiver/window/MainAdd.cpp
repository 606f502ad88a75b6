// The main window's roads for adding files: drops from the file manager, the saved lists of
// the "Scripts" menu and the list of the unattended run. The rules themselves are TAddFiles',
// in the session; the window adds its rename dialog and the shell's type names.
#include "archiver/dialogs/FileValide.h"
#include "archiver/window/Main.h"
#include "autobackup/ScriptFolder.h"
#include "engine/UtilFile.h"
#include "platform/Errors.h"
#include "platform/FileAttr.h"
#include "platform/FileSys.h"
#include "platform/ui/Guarded.h"
#include "platform/ui/ShellInfo.h"
#include "platform/ui/Text.h"
#include "session/AutomaticSave.h"
#include "session/SelectionList.h"

#include <QAction>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QTimer>
#include <QUrl>

#include <cerrno>
#include <memory>

namespace {

// The local files and folders of a drop, in its order; other URLs are not files.
std::vector<std::string> DroppedNames(const QMimeData& data) {
    std::vector<std::string> names;
    for (const QUrl& url : data.urls())
        if (url.isLocalFile() && !url.toLocalFile().isEmpty())
            names.push_back(platform::ui::ToFileName(url.toLocalFile()));
    return names;
}

} // namespace

AddFilesServices TMainVandrel2002::AddServices() {
    AddFilesServices services;
    services.NewName = [this](const std::string& path) {
        return AskValidFileName(
            [this](const std::string& oldName, const std::string& newName) {
                return ShellRenameFile(*this, oldName, newName);
            },
            path, this);
    };
    services.TypeName = [](const std::string& path, bool regularFile) {
        return regularFile ? platform::ui::TypeNameOfRegularFile(path)
                           : platform::ui::TypeNameOf(path);
    };
    return services;
}

void TMainVandrel2002::dragEnterEvent(QDragEnterEvent* event) {
    // Refused while an operation runs, so the cursor already tells that nothing would happen.
    if (!Busy() && !DroppedNames(*event->mimeData()).empty())
        event->acceptProposedAction();
    else
        event->ignore();
}

void TMainVandrel2002::dragMoveEvent(QDragMoveEvent* event) {
    if (!Busy())
        event->acceptProposedAction();
    else
        event->ignore();
}

void TMainVandrel2002::dropEvent(QDropEvent* event) {
    if (Busy()) {
        event->ignore();
        return;
    }
    auto copy = std::make_shared<QMimeData>();
    copy->setUrls(event->mimeData()->urls());
    event->acceptProposedAction();
    // Handled once the drag has ended, as the file manager waits for the drop to finish.
    QTimer::singleShot(0, this, platform::ui::Guarded([this, copy] { WMDropFiles(*copy); }));
}

void TMainVandrel2002::WMDropFiles(const QMimeData& data) {
    if (Busy())
        return;
    BusyScope busy(*this);
    if (m_archiveFile.empty()) {
        New_ArchExecute();
        if (m_archiveFile.empty())
            return;
    }
    const std::vector<std::string> names = DroppedNames(data);
    AddOperation adding(*this, true);
    ProcessMessages();
    SetBusyCursor(true);
    for (const std::string& name : names) {
        if (!AddingActive)
            break;
        const int attr = platform::FileGetAttr(name);
        if (attr >= 0 && (attr & platform::faDirectory))
            adding.AddFolder(name, "*.*");
        else
            adding.AddPath(name, false);
    }
    // A drop marks the listing changed even when it added nothing (the archive itself).
    SetListChanged(true);
    adding.Finish();
}

void TMainVandrel2002::ScriptMenuItemClick(QAction* item) {
    if (!item || Busy() || m_archiveFile.empty())
        return;
    BusyScope busy(*this);
    // The entry's own file name: the folder may hold "X.WNX" as well as "x.wnx".
    const std::string file =
        autobackup::ScriptFolder(m_exeDir) + item->data().toByteArray().toStdString();
    // Read once, by the rule lists are written by: one another user could have put there
    // is taken for missing.
    std::vector<std::string> lines;
    if (const int err = ReadSelectionListInto(file, lines)) {
        if (err == ENOENT || !platform::FileExists(file))
            return;
        throw platform::FileOpenError(file, err);
    }

    ShowWait("Ajout des fichiers du script.");
    struct WaitCloser {
        TMainVandrel2002& window;
        ~WaitCloser() {
            if (window.WaitShown())
                window.CloseWait();
        }
    } waitCloser{*this};

    AddOperation adding(*this, true);
    SetBusyCursor(true);
    for (const std::string& line : lines) {
        if (!AddingActive)
            break;
        if (adding.AddLine(line).MarksListChanged())
            SetListChanged(true);
    }
    if (WaitShown())
        CloseWait();
    adding.Finish();
}

void TMainVandrel2002::LoadScriptIntoList(const std::string& listFile, MemberPacker* packer) {
    BusyScope busy(*this);
    ::LoadScriptIntoList(Context(), AddServices(), listFile, packer);
}
