#pragma once

#include "autobackup/OrlimetSettings.h"
#include "components/AutoBackupFields.h"

#include <QDialog>
#include <QPointer>

#include <optional>
#include <string>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;
class TNV_Gradiant;
class TNV_Label;
class TNV_Line;

namespace platform::ui {
class HourField;
}

// The archiver has a settings dialog of the same class name; this one is the scheduler's.
namespace orlimet {

// "Paramètres de sauvegarde": the five settings of automatic backup, and the journal.
class TFormOptions : public QDialog {
    Q_OBJECT
public:
    // exeDir: the programs' folder, ending in "/".
    explicit TFormOptions(std::string exeDir, QWidget* parent = nullptr);

    TNV_Gradiant* NV_Gradiant1;
    QWidget* Panel1;
    QLabel* Image1;
    QLabel* Label1;
    QLabel* Label2;
    QLabel* Label3;
    TNV_Line* NV_Line1;
    TNV_Line* NV_Line7;
    QLabel* Label4;
    QLineEdit* EditArchAuto;
    TNV_Label* Image2;
    TNV_Label* NV_ChangeArch;
    TNV_Label* Image3;
    TNV_Label* NV_NulArch;
    TNV_Line* NV_Line2;
    QLabel* Label5;
    QLineEdit* EditScriptAuto;
    TNV_Label* Image4;
    TNV_Label* NV_ChangeScript;
    TNV_Label* Image5;
    TNV_Label* NV_NullScript;
    TNV_Line* NV_Line3;
    QLabel* Label6;
    QComboBox* ComboJour;
    QLabel* Label7;
    QLineEdit* EditHeure;
    TNV_Line* NV_Line4;
    TNV_Label* Image6;
    TNV_Label* NV_Journal;
    TNV_Line* NV_Line5;
    QCheckBox* CheckExecuteAuto;
    TNV_Label* NV_Exec;
    TNV_Line* NV_Line6;
    QPushButton* ButtonOk;
    QPushButton* ButtonCancel;

    // The gradient's colours for a screen of that many bits per pixel: plain at 8 or less.
    void FormCreate(int colorDepth);

    // Fills the fields by the dialogs' reading rules; nullopt stands for a missing file.
    void Fill(const std::optional<autobackup::OrlimetSettings>& stored);
    // The settings as confirmed: an hour that does not read as a time shows its message and
    // is taken as empty.
    autobackup::OrlimetSettings Confirmed();

    void NV_ChangeArchClick();
    void NV_NulArchClick();
    void NV_ChangeScriptClick();
    void NV_NullScriptClick();
    void NV_JournalClick();
    void NV_ExecClick();

private:
    void BuildSidePanel();
    void BuildPathFields();
    void BuildScheduleFields();
    void ConnectEvents();

    std::string m_exeDir;
    platform::ui::AutoBackupPaths m_paths;
    platform::ui::HourField* m_hourRules;
};

// Opens the dialog on ExeDir + "Orlimet.cfg", modal; on OK writes the five keys and gives
// true. Any other close writes nothing. `shown` holds the dialog while it is open.
bool EditBackupSettings(const std::string& exeDir, QPointer<TFormOptions>& shown);

} // namespace orlimet
