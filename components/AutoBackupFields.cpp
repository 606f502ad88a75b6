/*
 * Keeps the automatic backup's archive and script paths in AutoBackupPaths members and mirrors
 * each one into a read-only line edit, so Attach must come before any Set, Change, Remove or Show
 * call. The Change actions run an open-file dialog and the Remove actions ask for confirmation;
 * both end in SetArchive or SetScript. Show fills the dialog from stored settings, and Confirmed
 * builds settings back from the members and the execute, day and hour widgets.
 */
#include "components/AutoBackupFields.h"

#include "autobackup/ScriptFolder.h"
#include "components/HourField.h"
#include "platform/FileSys.h"
#include "platform/MessageService.h"
#include "platform/ui/FileDialogs.h"
#include "platform/ui/Text.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>

namespace platform::ui {

namespace {

// Returns false without asking when the edit shows nothing, so an empty path is never confirmed;
// otherwise it is true only when the user answers OK.
bool confirmRemoval(const QLineEdit* shown, const char* question) {
    if (shown->text().isEmpty())
        return false;
    return platform::MessageDlg(question, platform::MsgType::Confirmation, platform::mbOKCancel) ==
           platform::ModalResult::OK;
}

} // namespace

void ShowPath(QLineEdit* edit, const std::string& path) {
    edit->setText(FromFileName(path));
    // Puts the cursor at the start, so a long path shows its beginning rather than its end.
    edit->home(false);
}

void AddDayChoices(QComboBox* combo) {
    // The list's order is the day index, since Show and Confirmed move FJour straight to and from
    // currentIndex: 0 is every day, 1 to 7 are Monday to Sunday.
    combo->addItems({QStringLiteral("Tous les jours"), QStringLiteral("Le lundi"),
                     QStringLiteral("Le mardi"), QStringLiteral("Le mercredi"),
                     QStringLiteral("Le jeudi"), QStringLiteral("Le vendredi"),
                     QStringLiteral("Le samedi"), QStringLiteral("Le dimanche")});
}

void AutoBackupPaths::Attach(QLineEdit* archiveEdit, QLineEdit* scriptEdit) {
    m_archiveEdit = archiveEdit;
    m_scriptEdit = scriptEdit;
}

void AutoBackupPaths::SetArchive(std::string path) {
    m_archive = std::move(path);
    // The member is what Confirmed saves; the edit only shows it.
    ShowPath(m_archiveEdit, m_archive);
}

void AutoBackupPaths::SetScript(std::string path) {
    m_script = std::move(path);
    ShowPath(m_scriptEdit, m_script);
}

void AutoBackupPaths::ChangeArchive() {
    FileDialogRequest request;
    request.kind = FileDialogRequest::Kind::Open;
    request.title = "Ouvrir une archive QMZ";
    request.filter = "Fichiers QMZ (*.qmz)";
    request.defaultExt = "qmz";
    request.mustExist = m_mustExist;
    if (auto chosen = FileDialogs().Run(request))
        SetArchive(std::move(*chosen));
}

void AutoBackupPaths::ChangeScript(const std::string& exeDir) {
    FileDialogRequest request;
    request.kind = FileDialogRequest::Kind::Open;
    request.title = "Ouvrir un fichier script";
    request.filter = "Fichiers Script (*.wnx)";
    request.defaultExt = autobackup::kSelectionListExt;
    request.initialDir = platform::ExcludeTrailingPathDelimiter(autobackup::ScriptFolder(exeDir));
    request.mustExist = m_mustExist;
    if (auto chosen = FileDialogs().Run(request))
        SetScript(std::move(*chosen));
}

void AutoBackupPaths::RemoveArchive() {
    if (confirmRemoval(m_archiveEdit, "Retirer l'archive ?"))
        SetArchive({});
}

void AutoBackupPaths::RemoveScript() {
    if (confirmRemoval(m_scriptEdit, "Retirer le script ?"))
        SetScript({});
}

void AutoBackupPaths::Show(const std::optional<autobackup::OrlimetSettings>& stored,
                           QCheckBox* execute, QComboBox* day, QLineEdit* hour) {
    const autobackup::OrlimetSettings s = autobackup::SettingsAsShown(stored);
    SetArchive(s.Auto_Arch);
    SetScript(s.Auto_Script);
    execute->setChecked(s.Auto_Exec);
    day->setCurrentIndex(s.FJour);
    hour->setText(FromBytes(s.FHeure));
}

autobackup::OrlimetSettings AutoBackupPaths::Confirmed(const QCheckBox* execute,
                                                       const QComboBox* day,
                                                       const QLineEdit* hour) const {
    autobackup::OrlimetSettings s;
    // The paths come from the members, not from the read-only edits.
    s.Auto_Arch = m_archive;
    s.Auto_Script = m_script;
    s.Auto_Exec = execute->isChecked();
    s.FJour = day->currentIndex();
    s.FHeure.clear();
    const QString text = hour->text();
    // An empty hour is saved empty with no message. A text that ReadTimeOfDay accepts is saved in
    // FormatHourMinute's form, and any other text is reported and left empty.
    if (!text.isEmpty()) {
        if (const auto time = ReadTimeOfDay(ToBytes(text)))
            s.FHeure = FormatHourMinute(*time);
        else
            platform::MessageDlg(BadHourMessage, platform::MsgType::Custom, platform::mbOK);
    }
    return s;
}

} // namespace platform::ui
