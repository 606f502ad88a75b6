#pragma once

#include "autobackup/OrlimetSettings.h"
#include "components/AutoBackupFields.h"

#include <QDialog>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

class TArchiveSession;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QToolButton;
class QWidget;
class TNV_Line;

namespace platform::ui {
class HourField;
}

// The archiver's settings: the work folder and the date rule of comments on the page
// "Général", the automatic backup shared with the scheduler on the page "Automate".
class TFormOptions : public QDialog {
    Q_OBJECT
public:
    // exeDir: the programs' folder, ending in "/".
    explicit TFormOptions(std::string exeDir, QWidget* parent = nullptr);

    QTabWidget* PageControl1;
    QWidget* TabGeneral;
    QWidget* TabAutomate;

    QLabel* Label1;
    QLineEdit* EditDir;
    QToolButton* SpeedBDir;
    QLabel* LabelSpace;
    QLabel* Label2;
    QPushButton* ButtonDefaut;
    TNV_Line* NV_Line1;
    QLabel* Label3;
    QLineEdit* EditFileName;
    QLabel* LabelSizeArchive;
    TNV_Line* NV_Line2;
    QCheckBox* CheckDate;

    QLabel* Label4;
    QLineEdit* EditArchAuto;
    QPushButton* ButtonChangeArch;
    QPushButton* ButtonNulArch;
    TNV_Line* NV_Line3;
    QLabel* Label5;
    QLineEdit* EditScriptAuto;
    QPushButton* ButtonChangeScript;
    QPushButton* ButtonNullScript;
    TNV_Line* NV_Line4;
    QLabel* Label6;
    QComboBox* ComboJour;
    QLabel* Label7;
    QLineEdit* EditHeure;
    TNV_Line* NV_Line5;
    QPushButton* ButtonJournal;
    QCheckBox* CheckExecuteAuto;

    QPushButton* ButtonOk;
    QPushButton* ButtonCancel;
    QPushButton* ButtonHelp;

    // The work folder shown and kept (bytes as the file system holds them).
    void SetWorkFolder(std::string folder);
    const std::string& WorkFolder() const { return m_workFolder; }
    // The open archive ("" for none) and its size.
    void SetArchiveInfo(const std::string& archiveFile, std::int64_t size);

    // Fills the automatic-backup fields by the dialogs' reading rules; nullopt stands for a
    // missing "Orlimet.cfg".
    void FillAutomatic(const std::optional<autobackup::OrlimetSettings>& stored);
    // The settings as confirmed: an hour that does not read as a time shows its message and
    // is taken as empty.
    autobackup::OrlimetSettings ConfirmedAutomatic();

    // The main window's help opener, given the page's file name.
    void SetHelpHandler(std::function<void(const std::string& page)> handler) {
        m_help = std::move(handler);
    }

    void FormShow();
    void SpeedBDirClick();
    void ButtonDefautClick();
    void ButtonChangeArchClick();
    void ButtonNulArchClick();
    void ButtonChangeScriptClick();
    void ButtonNullScriptClick();
    void ButtonJournalClick();
    void ButtonHelpClick();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void BuildGeneralPage();
    void BuildAutomatePage();
    QWidget* BuildButtonBar();
    void ConnectEvents();

    std::string m_exeDir;
    std::string m_workFolder;
    platform::ui::AutoBackupPaths m_paths;
    platform::ui::HourField* m_hourRules;
    std::function<void(const std::string&)> m_help;
};

// "- Espace libre : 5 000 Mo": the free megabytes (10^6 bytes, rounded down) of the file
// system that holds the folder; 0 when there is none.
std::string FreeSpaceText(const std::string& folder, bool opening);

// "- Taille du fichier : 1 234,57 Ko (1 234 567,00 octets)".
std::string ArchiveSizeText(std::int64_t size);

// The options command. Reads "Orlimet.cfg" of exeDir (the programs' folder, ending in "/"),
// shows the dialog modally on the work folder and open archive of state and on the date rule
// dateComment and, on OK, sets the work folder (setTempDir) and the date rule
// (setDateComment), writes the five shared keys and installs or removes the scheduler. True
// when confirmed. An open archive that cannot be read, and a write to "Orlimet.cfg" that
// fails, raise the platform's French errors to the caller.
bool RunOptionsDialog(const TArchiveSession& state, const std::string& exeDir, bool dateComment,
                      const std::function<void(const std::string& folder)>& setTempDir,
                      const std::function<void(bool)>& setDateComment,
                      std::function<void(const std::string& page)> showHelpTopic = {},
                      QWidget* parent = nullptr);
