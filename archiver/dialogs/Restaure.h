#pragma once

#include <QDialog>

#include <functional>
#include <string>

class TArchiveSession;
class QButtonGroup;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QToolButton;

// The restore options dialog. It lives as long as the program, so its choices carry over from
// one restore to the next; RadioSelect is set anew by each restore command.
class TFormRestaure : public QDialog {
    Q_OBJECT
public:
    explicit TFormRestaure(const TArchiveSession& state, QWidget* parent = nullptr);

    QGroupBox* RadioSelect;       // " Restaurer "
    QRadioButton* RadioSelectAll; // "Tous les fichiers", index 0
    QRadioButton* RadioSelectSel; // "Le(s) fichier(s) sélectionné(s)", index 1
    QCheckBox* CheckDir;
    QLabel* Label1;
    QLineEdit* EditDir;
    QToolButton* SpeedBDir;
    QCheckBox* CheckArboresence;
    QPushButton* Button1;    // "&Ok"
    QPushButton* Button2;    // "&Annuler"
    QPushButton* ButtonHelp; // "Aide"

    // Index of the checked item of RadioSelect: 0 all files, 1 the selection.
    int RadioSelectIndex() const;
    void SetRadioSelectIndex(int index);

    // The folder shown in EditDir, as the bytes the file system holds (empty when none).
    const std::string& ChosenFolder() const { return m_folder; }

    void FormCreate();
    void CheckDirClick();
    void SpeedBDirClick();
    void ButtonHelpClick();

    // The main window's help opener (ShowHelpTopic), given the page's file name.
    void SetHelpHandler(std::function<void(const std::string& page)> handler) {
        m_help = std::move(handler);
    }

protected:
    void showEvent(QShowEvent* event) override;

private:
    const TArchiveSession& m_state;
    QButtonGroup* m_radioGroup;
    std::function<void(const std::string&)> m_help;
    std::string m_folder;
};
