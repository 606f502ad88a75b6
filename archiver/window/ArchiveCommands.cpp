/*
 * Menu commands of the main window that act on the archive file as a whole: create, open, save
 * under another name, move, close, delete, rewrite the header, and remove selected rows from the
 * listing. Each command that replaces or drops the current archive first calls ArchiveFirst and
 * stops when it returns false. Archive names are chosen through RunArchiveDialog, which sets up
 * one of the shared dialogs anew on every run. Save-as and move both go through CopyArchiveTo,
 * which checks disk space and copies. Once a new path is set, LoadArchive reads that archive into
 * the listing.
 */
#include "archiver/dialogs/Prompts.h"
#include "archiver/window/Main.h"
#include "engine/UtilArchive.h"
#include "engine/UtilFile.h"
#include "platform/Errors.h"
#include "platform/FileSys.h"
#include "platform/Format.h"
#include "platform/Mounts.h"
#include "platform/ui/Text.h"

#include <QLineEdit>

#include <cerrno>
#include <ctime>
#include <optional>

using platform::MessageDlg;
using platform::ModalResult;
using platform::MsgType;
using Kind = platform::ui::FileDialogRequest::Kind;

namespace {

const char* const kArchiveFilter = "Fichiers QMZ (*.qmz)";

// Sets one of the shared dialogs for archives and shows it; nullopt when cancelled.
std::optional<std::string> RunArchiveDialog(platform::ui::FileDialogRequest& dialog, Kind kind,
                                            const char* title) {
    // The dialog objects are shared members, so every field a run relies on is set again here, and
    // fileName is cleared so the previous run's choice does not carry over.
    dialog.kind = kind;
    dialog.title = title;
    dialog.filter = kArchiveFilter;
    dialog.defaultExt = "qmz";
    dialog.fileName.clear();
    return platform::ui::FileDialogs().Run(dialog);
}

} // namespace

bool TMainVandrel2002::ArchiveFirst(bool onlyWithArchive) {
    // The question is only due when the list has changed. With onlyWithArchive, a changed list
    // with no archive named does not count: ListChanged true and m_archiveFile empty give true &&
    // !(true && true), which is false.
    return AskArchiveFirst(ListChanged() && !(onlyWithArchive && m_archiveFile.empty()),
                           [this] { ArchiverExecute(); });
}

// Used by both close and delete: the session drops the archive, the title goes back to the bare
// program name, and both status panels are emptied.
void TMainVandrel2002::ResetArchiveState() {
    m_session.CloseArchive();
    setWindowTitle(QStringLiteral("Vandrel"));
    SetStatusPanelText(0, QString());
    SetStatusPanelText(1, QString());
}

void TMainVandrel2002::New_ArchExecute() {
    if (!ArchiveFirst(true))
        return;
    const auto chosen = RunArchiveDialog(SaveDialog1, Kind::Save, "Créer une nouvelle archive QMZ");
    if (!chosen)
        return;
    const std::string name = platform::ExtractFileName(*chosen);
    // An existing file is refused outright rather than overwritten, so a new archive never starts
    // over another file.
    if (platform::FileExists(*chosen)) {
        MessageDlg("Le fichier < " + name + " > existe déjà.", MsgType::Information,
                   platform::mbOK);
        return;
    }
    // Nothing is written to disk here: only the name, caption, comment and an empty listing are
    // set up.
    SetArchiveFile(*chosen);
    SetCaption("Vandrel - [ " + name + " ]");
    const std::string comment =
        DateComment() ? platform::FormatDateTime("[dd/mm/yyyy]", std::time(nullptr)) + " Sauvegarde"
                      : std::string("Sauvegarde");
    SetCommentText(comment);
    m_listing.Clear();
    // No file is read: one that appears under the name meanwhile is another program's.
    m_session.SetListedArchive(std::nullopt, true);
    ListViewFileClick(this);
    // A new archive has nothing to restore, so only the Archiver command stays on. An empty new
    // archive also counts as unchanged.
    SetCommandEnabled(EngineCommand::Restaure, false);
    SetCommandEnabled(EngineCommand::SelfExtractor, false);
    SetCommandEnabled(EngineCommand::Archiver, true);
    SetListChanged(false);
    SetStatusPanelText(0, QString());
    SetStatusPanelText(1, QString());
}

void TMainVandrel2002::Open_ArchExecute() {
    if (!ArchiveFirst(true))
        return;
    const auto chosen = RunArchiveDialog(OpenD1, Kind::Open, "Ouvrir une archive QMZ");
    if (!chosen)
        return;
    // Existence is checked before SetArchiveFile, so a missing name leaves the current archive in
    // place.
    if (!platform::FileExists(*chosen)) {
        MessageDlg("Le fichier < " + platform::ExtractFileName(*chosen) + " > n'existe pas.",
                   MsgType::Warning, platform::mbOK);
        return;
    }
    SetArchiveFile(*chosen);
    LoadArchive(Context(), true, this);
}

// Returns false only after a message has been shown, for lack of space or for a failed copy. It
// returns true once CopyFileIntoPlace has returned.
bool TMainVandrel2002::CopyArchiveTo(const std::string& target) {
    // A missing archive cannot be measured; its copy fails below with the copy's message.
    if (platform::FileExists(m_archiveFile) && !EnoughDiskSpace(m_archiveFile, target)) {
        MessageDlg("Espace insuffisant sur le lecteur ( " + platform::MountPointOf(target) +
                       "),\rOpération annulée.",
                   MsgType::Warning, platform::mbOK);
        return false;
    }
    try {
        // With no archive named, this throw ends in the same failure message as a copy that
        // failed.
        if (m_archiveFile.empty())
            throw platform::FileOpenError(m_archiveFile, ENOENT);
        CopyFileIntoPlace(m_archiveFile, target);
    } catch (const std::exception&) {
        MessageDlg("L'opération à échouée", MsgType::Error, platform::mbOK);
        return false;
    }
    return true;
}

void TMainVandrel2002::SaveAs_ArchExecute() {
    if (!ArchiveFirst(false))
        return;
    const auto chosen =
        RunArchiveDialog(SaveDialog1, Kind::Save, "Enregistrer l'archive sous un nouveau nom");
    if (!chosen)
        return;
    const std::string target = *chosen;
    // Copying the archive onto itself is refused. An existing different target needs confirmation,
    // and on success the copy becomes the current archive while the original stays.
    if (platform::SameFile(target, m_archiveFile)) {
        MessageDlg("Le fichier de destination est identique au fichier source.", MsgType::Error,
                   platform::mbOK);
        return;
    }
    if (platform::FileExists(target) && !ConfirmOverwrite(platform::ExtractFileName(target)))
        return;
    if (!CopyArchiveTo(target))
        return;
    SetArchiveFile(target);
    LoadArchive(Context(), true, this);
}

void TMainVandrel2002::Move_ArchExecute() {
    if (!ArchiveFirst(false))
        return;
    platform::ui::FileDialogRequest browse;
    browse.kind = Kind::Folder;
    browse.title = "Sélectionner un dossier de destination";
    const auto folder = platform::ui::FileDialogs().Run(browse);
    if (!folder)
        return;
    // The target is the chosen folder plus the archive's own name: for example "/media/usb" and
    // "/home/a/x.qmz" give "/media/usb/x.qmz".
    const std::string target =
        platform::IncludeTrailingPathDelimiter(*folder) + platform::ExtractFileName(m_archiveFile);
    if (platform::SameFile(target, m_archiveFile)) {
        MessageDlg("Le fichier de destination est identique au fichier source.", MsgType::Error,
                   platform::mbOK);
        return;
    }
    if (platform::FileExists(target) && !ConfirmOverwrite(target))
        return;
    if (!CopyArchiveTo(target))
        return;
    // The copy is whole and on disk: only now does the old archive go.
    platform::DeleteFile(m_archiveFile);
    SetArchiveFile(target);
    LoadArchive(Context(), true, this);
}

void TMainVandrel2002::Close_ArchExecute() {
    if (!ArchiveFirst(false))
        return;
    ResetArchiveState();
}

void TMainVandrel2002::Dell_ArchExecute() {
    // There is no ArchiveFirst call here: any pending changes to the list are dropped along with
    // the archive.
    const std::string text = "ATTENTION, vous avez demandé de détruire une archive,\r"
                             "cette commande efface définitivement l'archive sans\r"
                             "passer par la corbeille, le fichier est donc irrécupérable.\r\r"
                             "Etes-vous sûr(e) de vouloir supprimer cette archive ?\r\r< " +
                             platform::ExtractFileName(m_archiveFile) + " >";
    if (MessageDlg(text, MsgType::Confirmation, platform::mbYes | platform::mbCancel) !=
        ModalResult::Yes)
        return;
    if (!m_archiveFile.empty())
        platform::DeleteFile(m_archiveFile);
    ResetArchiveState();
}

void TMainVandrel2002::ModiEnTeteExecute() {
    // The header is rewritten only for a named archive that is present on disk.
    if (!m_archiveFile.empty() && platform::FileExists(m_archiveFile))
        UpdateArchiveHeader(Context());
}

void TMainVandrel2002::DellFile_ArchExecute() {
    if (m_listing.Count() == 0 || m_listing.SelCount() == 0)
        return;
    if (MessageDlg("Supprimer le(s) fichier(s) sélectionné(s) ?", MsgType::Confirmation,
                   platform::mbYes | platform::mbCancel) != ModalResult::Yes)
        return;
    // The loop runs backwards so that deleting row i does not shift the rows not yet visited. The
    // session notes each row before it leaves the listing.
    for (int i = m_listing.Count() - 1; i >= 0; --i) {
        if (m_listing.Row(i).Selected()) {
            m_session.NoteRemovedRow(m_listing.Row(i));
            m_listing.Delete(i);
        }
    }
    // Restore stays enabled only while rows remain.
    SetCommandEnabled(EngineCommand::Restaure, m_listing.Count() > 0);
    SetListChanged(true);
}
