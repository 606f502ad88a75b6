/*
 * Builds the restore-options dialog: a two-choice group for all files or the selection, a check
 * box for restoring to the original folders, and a read-only folder field that only a folder
 * picker fills. CheckDirClick keeps the folder controls in step with that check box, clearing the
 * chosen folder whenever restoring to origin is on, and FormCreate starts the dialog in that
 * state. The picked folder is kept in m_folder as file-system bytes ending in '/', and the
 * session's temporary folder is refused. Help goes through a handler that the owner installs.
 */
#include "archiver/dialogs/Restaure.h"

#include "engine/ArchiveSession.h"
#include "platform/MessageService.h"
#include "platform/ui/Desktop.h"
#include "platform/ui/DialogBorder.h"
#include "platform/ui/DialogParts.h"
#include "platform/ui/FileDialogs.h"
#include "platform/ui/Guarded.h"
#include "platform/ui/Text.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

using platform::ui::EnterKey;
using platform::ui::MakeButton;
using platform::ui::MakeLabel;

namespace {

// Appends '/' unless the name already ends in one; an empty name stays empty rather than becoming
// "/". For example "/home/a" becomes "/home/a/".
std::string withTrailingSlash(std::string folder) {
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    return folder;
}

} // namespace

TFormRestaure::TFormRestaure(const TArchiveSession& state, QWidget* parent)
    : QDialog(parent), m_state(state) {
    setObjectName(QStringLiteral("FormRestaure"));
    platform::ui::SetDialogBorder(*this, platform::ui::DialogBorder::Fixed);
    setWindowTitle(QStringLiteral("Extraction des fichiers QMZ"));

    RadioSelect = platform::ui::Make<QGroupBox>(this, "RadioSelect", QStringLiteral(" Restaurer "));
    RadioSelectAll = platform::ui::Make<QRadioButton>(RadioSelect, "RadioSelectAll",
                                                      QStringLiteral("Tous les fichiers"));
    RadioSelectSel = platform::ui::Make<QRadioButton>(
        RadioSelect, "RadioSelectSel", QStringLiteral("Le(s) fichier(s) sélectionné(s)"));
    // The group gives the two radios the ids 0 and 1, which RadioSelectIndex reports and
    // SetRadioSelectIndex takes.
    m_radioGroup = new QButtonGroup(this);
    m_radioGroup->addButton(RadioSelectAll, 0);
    m_radioGroup->addButton(RadioSelectSel, 1);
    RadioSelectAll->setChecked(true);
    auto* radioLayout = new QVBoxLayout(RadioSelect);
    radioLayout->addWidget(RadioSelectAll);
    radioLayout->addWidget(RadioSelectSel);

    CheckDir = platform::ui::Make<QCheckBox>(
        this, "CheckDir", QStringLiteral("Restaurer les fichiers dans les dossiers d'origine"));
    Label1 = MakeLabel(this, "Label1", QStringLiteral("Chemin du dossier de restauration"));
    EditDir = platform::ui::Make<QLineEdit>(this, "EditDir");
    // In this dialog the field is filled only by SpeedBDirClick and cleared only by CheckDirClick,
    // and both keep it in step with m_folder, which is what ChosenFolder returns.
    EditDir->setReadOnly(true);
    EditDir->setMinimumWidth(320);
    SpeedBDir = platform::ui::MakeFlatButton(this, "SpeedBDir");
    QIcon folder = QIcon::fromTheme(QStringLiteral("folder-open"));
    // Falls back to the style's standard icon when the desktop theme has no "folder-open" icon.
    if (folder.isNull())
        folder = QApplication::style()->standardIcon(QStyle::SP_DirOpenIcon);
    SpeedBDir->setIcon(folder);
    SpeedBDir->setToolTip(QStringLiteral("Sélectionner un dossier de Restauration"));
    CheckArboresence = platform::ui::Make<QCheckBox>(
        this, "CheckArboresence",
        QStringLiteral("Créer l'arborescence d'origine dans ce dossier (conseillé)"));
    // Checked by default; the box keeps its value while CheckDirClick has it disabled.
    CheckArboresence->setChecked(true);

    Button1 = MakeButton(this, "Button1", QStringLiteral("&Ok"), EnterKey::Presses);
    Button2 = MakeButton(this, "Button2", QStringLiteral("&Annuler"), EnterKey::Skips);
    ButtonHelp = MakeButton(this, "ButtonHelp", QStringLiteral("Aide"), EnterKey::Skips);

    platform::ui::ConnectGuarded(CheckDir, &QCheckBox::toggled, this,
                                 &TFormRestaure::CheckDirClick);
    platform::ui::ConnectGuarded(SpeedBDir, &QToolButton::clicked, this,
                                 &TFormRestaure::SpeedBDirClick);
    // Ok and Annuler close the dialog at once; RestaureExecute checks for a missing folder after
    // exec returns.
    connect(Button1, &QPushButton::clicked, this, &QDialog::accept);
    connect(Button2, &QPushButton::clicked, this, &QDialog::reject);
    platform::ui::ConnectGuarded(ButtonHelp, &QPushButton::clicked, this,
                                 &TFormRestaure::ButtonHelpClick);

    auto* folderRow = new QHBoxLayout;
    folderRow->addWidget(EditDir, 1);
    folderRow->addWidget(SpeedBDir);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(ButtonHelp);
    buttons->addStretch();
    buttons->addWidget(Button1);
    buttons->addWidget(Button2);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(RadioSelect);
    layout->addSpacing(6);
    layout->addWidget(CheckDir);
    layout->addSpacing(6);
    layout->addWidget(Label1);
    layout->addLayout(folderRow);
    layout->addWidget(CheckArboresence);
    layout->addSpacing(10);
    layout->addLayout(buttons);
    // The dialog takes its layout's size and cannot be resized.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // Called last because CheckDirClick touches EditDir, SpeedBDir and CheckArboresence, which
    // must already exist.
    FormCreate();
}

int TFormRestaure::RadioSelectIndex() const {
    // Returns the id the button was given at addButton, 0 or 1.
    return m_radioGroup->checkedId();
}

void TFormRestaure::SetRadioSelectIndex(int index) {
    // An index without a button, anything but 0 or 1, changes nothing.
    if (QAbstractButton* b = m_radioGroup->button(index))
        b->setChecked(true);
}

void TFormRestaure::FormCreate() {
    CheckDir->setChecked(true);
    CheckDirClick();
}

// Restoring to origin clears both the field and m_folder, so a folder picked earlier does not
// carry into a later restore. It also paints the field in the button colour so it reads as
// inactive. Otherwise the field gets its normal base colour back.
void TFormRestaure::CheckDirClick() {
    const bool toOrigin = CheckDir->isChecked();
    QPalette pal = EditDir->palette();
    if (toOrigin) {
        EditDir->clear();
        m_folder.clear();
        pal.setColor(QPalette::Base, palette().color(QPalette::Button));
    } else {
        pal.setColor(QPalette::Base, palette().color(QPalette::Base));
    }
    EditDir->setPalette(pal);
    EditDir->setEnabled(!toOrigin);
    SpeedBDir->setEnabled(!toOrigin);
    CheckArboresence->setEnabled(!toOrigin);
}

void TFormRestaure::SpeedBDirClick() {
    platform::ui::FileDialogRequest request;
    request.kind = platform::ui::FileDialogRequest::Kind::Folder;
    request.title = "Sélectionner un dossier de Restauration";
    // Cancelling the picker, or getting an empty answer, leaves the earlier folder in place.
    const auto chosen = platform::ui::FileDialogs().Run(request);
    if (!chosen || chosen->empty())
        return;
    std::string folder = withTrailingSlash(*chosen);
    // File names are case-sensitive here: only the very same folder is the work folder.
    if (folder == withTrailingSlash(m_state.TempDir())) {
        // The refusal empties the folder, so the field is cleared and the caller's empty-folder
        // check stops the restore.
        platform::MessageDlg("Le dossier temporaire est utilisé par Vandrel,\r"
                             "sélectionnez un autre dossier s.v.p",
                             platform::MsgType::Information, platform::mbOK);
        folder.clear();
    }
    // Stored with its trailing '/': picking "/data/out" stores "/data/out/", and EditDir shows the
    // same name converted from file-system bytes.
    m_folder = folder;
    EditDir->setText(platform::ui::FromFileName(folder));
}

void TFormRestaure::ButtonHelpClick() {
    // Without an installed handler the help button does nothing.
    if (m_help)
        m_help("restaure.htm");
}

void TFormRestaure::showEvent(QShowEvent* event) {
    // Centres the dialog only on shows the program asks for, not on the window system's own show
    // events.
    if (!event->spontaneous())
        platform::ui::CenterOnScreen(this);
    QDialog::showEvent(event);
}
