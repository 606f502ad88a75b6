/*
 * Builds the scheduler's fixed-size backup settings dialog. A gradient panel covers the whole
 * dialog and parents every other widget, in three groups: the white side panel, the archive and
 * script fields with their links, and the day, hour, journal, switch and buttons. The values pass
 * through m_paths: Fill shows stored settings in the fields, and Confirmed reads them back.
 * EditBackupSettings ties these together: it loads the file, runs the dialog modally, and saves
 * only on OK.
 */
#include "scheduler/Options.h"

#include "archiver/journal/Journal.h"
#include "components/AutoBackupFields.h"
#include "components/HourField.h"
#include "components/NV_Line.h"
#include "platform/ui/Desktop.h"
#include "platform/ui/DialogBorder.h"
#include "platform/ui/DialogParts.h"
#include "platform/ui/Guarded.h"
#include "platform/ui/Text.h"
#include "platform/ui/VandrelApplication.h"
#include "scheduler/NV_Gradiant.h"
#include "scheduler/NV_Label.h"
#include "scheduler/Pictures.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

using platform::ui::EnterKey;
using platform::ui::Make;
using platform::ui::MakeButton;
using platform::ui::MakeLabel;

namespace orlimet {

namespace {

QFont arial9() {
    // The sans-serif hint lets Qt pick a similar font where Arial is not installed.
    QFont f(QStringLiteral("Arial"), 9);
    f.setStyleHint(QFont::SansSerif);
    return f;
}

TNV_Line* makeLine(QWidget* parent, const char* name, TNV_Line::TBorder_Shape shape, int left,
                   int top, int width, int height) {
    auto* line = Make<TNV_Line>(parent, name);
    line->SetBorderShape(shape);
    line->setGeometry(left, top, width, height);
    return line;
}

QLineEdit* makeEdit(QWidget* parent, const char* name, int left, int top, int width,
                    bool readOnly) {
    auto* edit = Make<QLineEdit>(parent, name);
    // The edits have no frame and a fixed height of 19 pixels, so they sit flat on the gradient.
    edit->setFrame(false);
    edit->setReadOnly(readOnly);
    edit->setGeometry(left, top, width, 19);
    return edit;
}

// The links of the dialog: Arial 9 in the window-text colour, blue and underlined under the
// mouse, black again after it.
TNV_Label* makeLink(QWidget* parent, const char* name, const QString& text, int left, int top) {
    auto* link = Make<TNV_Label>(parent, name, text);
    link->setFont(arial9());
    link->SetFontColor(parent->palette().color(QPalette::WindowText));
    link->SetACHover(true);
    link->SetACUnderline(true);
    link->SetACColorEnter(TNV_Label::kBlue);
    link->SetACColorLeave(Qt::black);
    link->move(left, top);
    // The label is sized to its text after the move, so its clickable area matches the words.
    link->adjustSize();
    return link;
}

TNV_Label* makePicture(QWidget* parent, const char* name, const QPixmap& picture, int left,
                       int top) {
    auto* image = Make<TNV_Label>(parent, name);
    // Picture labels keep TNV_Label only for OnClick: hover is off, and each one shares its link's
    // handler.
    image->SetACHover(false);
    image->setPixmap(picture);
    image->setGeometry(left, top, 16, 16);
    return image;
}

} // namespace

TFormOptions::TFormOptions(std::string exeDir, QWidget* parent)
    : QDialog(parent), m_exeDir(std::move(exeDir)) {
    setObjectName(QStringLiteral("FormOptions"));
    platform::ui::SetDialogBorder(*this, platform::ui::DialogBorder::Fixed);
    setWindowTitle(QStringLiteral("Paramètres de sauvegarde"));
    setFixedSize(475, 316);
    QFont dialogFont(QStringLiteral("MS Sans Serif"), 8);
    dialogFont.setStyleHint(QFont::SansSerif);
    setFont(dialogFont);

    // The gradient spans the whole 475 by 316 dialog, and every other widget is its child, so they
    // paint over it.
    NV_Gradiant1 = Make<TNV_Gradiant>(this, "NV_Gradiant1");
    NV_Gradiant1->setGeometry(0, 0, 475, 316);
    // BuildPathFields must run before BuildScheduleFields, which attaches m_paths to the two path
    // edits it creates.
    BuildSidePanel();
    BuildPathFields();
    BuildScheduleFields();

    // The chain fixes the keyboard order of the input fields and the buttons from top to bottom.
    setTabOrder(EditArchAuto, EditScriptAuto);
    setTabOrder(EditScriptAuto, ComboJour);
    setTabOrder(ComboJour, EditHeure);
    setTabOrder(EditHeure, CheckExecuteAuto);
    setTabOrder(CheckExecuteAuto, ButtonOk);
    setTabOrder(ButtonOk, ButtonCancel);
    ConnectEvents();

    // The colours are chosen once, after the gradient exists, from the screen's depth at that
    // moment.
    FormCreate(platform::ui::ScreenColorDepth());
}

// The white band on the left with the program's picture and name.
void TFormOptions::BuildSidePanel() {
    Panel1 = Make<QWidget>(NV_Gradiant1, "Panel1");
    // The panel is inset by one pixel at the top, left and bottom, leaving a one-pixel frame of
    // gradient around it.
    Panel1->setGeometry(1, 1, 106, 314);
    // The panel fills itself with its white window colour, so the gradient does not show through
    // it.
    Panel1->setAutoFillBackground(true);
    QPalette white = Panel1->palette();
    white.setColor(QPalette::Window, Qt::white);
    Panel1->setPalette(white);

    Image1 = MakeLabel(Panel1, "Image1", {}, QRect(1, 0, 105, 105));
    Image1->setAlignment(Qt::AlignCenter);
    Image1->setPixmap(OrlimetPicture(88));

    QFont title(QStringLiteral("Times New Roman"), 16, QFont::Bold, true);
    title.setStyleHint(QFont::Serif);
    Label1 = MakeLabel(Panel1, "Label1", QStringLiteral("Automate"), QPoint(11, 141), title);
    Label3 = MakeLabel(Panel1, "Label3", QStringLiteral("de"), QPoint(41, 171), title);
    Label2 = MakeLabel(Panel1, "Label2", QStringLiteral("Vandrel"), QPoint(11, 201), title);
    NV_Line7 = makeLine(Panel1, "NV_Line7", TNV_Line::bsTopLine, 0, 108, 106, 7);
    // The line starts 32 pixels above the panel's 314-pixel bottom, at 282.
    NV_Line1 = makeLine(Panel1, "NV_Line1", TNV_Line::bsTopLine, 0, 314 - 32, 106, 32);
    NV_Line1->SetAlign(TNV_Line::alBottom);
}

// The archive and its selection list, each with its two links.
void TFormOptions::BuildPathFields() {
    QWidget* ground = NV_Gradiant1;
    const QFont labels = arial9();
    Label4 = MakeLabel(ground, "Label4", QStringLiteral("Archive automatiquement sauvegardée"),
                       QPoint(117, 8), labels);
    // The path edits are read-only: the archive and script change only through the links.
    EditArchAuto = makeEdit(ground, "EditArchAuto", 117, 24, 346, true);
    Image2 = makePicture(ground, "Image2", ChangePicture(), 117, 46);
    NV_ChangeArch = makeLink(ground, "NV_ChangeArch", QStringLiteral("Changer"), 136, 48);
    Image3 = makePicture(ground, "Image3", ClearPicture(), 200, 46);
    NV_NulArch = makeLink(ground, "NV_NulArch", QStringLiteral("Aucune"), 219, 48);
    NV_Line2 = makeLine(ground, "NV_Line2", TNV_Line::bsBottomLine, 117, 68, 346, 4);

    Label5 = MakeLabel(ground, "Label5", QStringLiteral("Script associé à l'archive (obligatoire)"),
                       QPoint(117, 77), labels);
    EditScriptAuto = makeEdit(ground, "EditScriptAuto", 117, 93, 346, true);
    Image4 = makePicture(ground, "Image4", ChangePicture(), 117, 115);
    NV_ChangeScript = makeLink(ground, "NV_ChangeScript", QStringLiteral("Changer"), 136, 117);
    Image5 = makePicture(ground, "Image5", ClearPicture(), 200, 115);
    NV_NullScript = makeLink(ground, "NV_NullScript", QStringLiteral("Aucun"), 219, 117);
    NV_Line3 = makeLine(ground, "NV_Line3", TNV_Line::bsBottomLine, 117, 138, 346, 4);
}

// The day and hour, the journal, the switch and the buttons.
void TFormOptions::BuildScheduleFields() {
    QWidget* ground = NV_Gradiant1;
    const QFont labels = arial9();
    Label6 = MakeLabel(ground, "Label6", QStringLiteral("Périodicité"), QPoint(117, 156), labels);
    ComboJour = Make<QComboBox>(ground, "ComboJour");
    ComboJour->setGeometry(183, 153, 121, 21);
    platform::ui::AddDayChoices(ComboJour);
    Label7 = MakeLabel(ground, "Label7", QStringLiteral("Heure"), QPoint(117, 186), labels);
    EditHeure = makeEdit(ground, "EditHeure", 183, 183, 121, false);
    m_hourRules = new platform::ui::HourField(EditHeure);
    // Both path edits exist at this point, so m_paths can be attached to them.
    m_paths.Attach(EditArchAuto, EditScriptAuto);
    NV_Line4 = makeLine(ground, "NV_Line4", TNV_Line::bsBottomLine, 117, 208, 346, 4);

    Image6 = makePicture(ground, "Image6", JournalPicture(), 117, 220);
    NV_Journal =
        makeLink(ground, "NV_Journal", QStringLiteral("Voir le journal des sauvegardes"), 136, 221);
    NV_Line5 = makeLine(ground, "NV_Line5", TNV_Line::bsBottomLine, 117, 244, 346, 4);

    CheckExecuteAuto = Make<QCheckBox>(ground, "CheckExecuteAuto");
    // The checkbox has no text; the link beside it serves as its caption and toggles it through
    // NV_ExecClick.
    CheckExecuteAuto->setGeometry(117, 258, 13, 13);
    NV_Exec =
        makeLink(ground, "NV_Exec",
                 QStringLiteral("Activer la sauvegarde automatique sur cette archive"), 134, 258);
    // This line starts at the side panel's edge, 107, and its width of 368 reaches the dialog's
    // right edge at 475.
    NV_Line6 = makeLine(ground, "NV_Line6", TNV_Line::bsBottomLine, 107, 280, 368, 4);

    ButtonOk = MakeButton(ground, "ButtonOk", QStringLiteral("&Ok"), QRect(196, 289, 75, 22),
                          EnterKey::Presses);
    ButtonCancel = MakeButton(ground, "ButtonCancel", QStringLiteral("&Annuler"),
                              QRect(278, 289, 75, 22), EnterKey::Skips);
}

void TFormOptions::ConnectEvents() {
    // accept and reject end exec with Accepted or Rejected, which EditBackupSettings reads to
    // decide whether to save.
    connect(ButtonOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(ButtonCancel, &QPushButton::clicked, this, &QDialog::reject);
    // Each picture shares its link's handler, so clicking the icon does the same as clicking the
    // words.
    NV_ChangeArch->OnClick = Image2->OnClick =
        platform::ui::Guarded([this] { NV_ChangeArchClick(); });
    NV_NulArch->OnClick = Image3->OnClick = platform::ui::Guarded([this] { NV_NulArchClick(); });
    NV_ChangeScript->OnClick = Image4->OnClick =
        platform::ui::Guarded([this] { NV_ChangeScriptClick(); });
    NV_NullScript->OnClick = Image5->OnClick =
        platform::ui::Guarded([this] { NV_NullScriptClick(); });
    NV_Journal->OnClick = Image6->OnClick = platform::ui::Guarded([this] { NV_JournalClick(); });
    NV_Exec->OnClick = platform::ui::Guarded([this] { NV_ExecClick(); });
}

void TFormOptions::FormCreate(int colorDepth) {
    // Above 8 bits the gradient runs between two fixed blues; at 8 or less, both ends take the
    // palette's button colour, which gives a flat panel.
    if (colorDepth > 8) {
        NV_Gradiant1->SetBeginColor(QColor(0x68, 0x7E, 0xBB));
        NV_Gradiant1->SetEndColor(QColor(0xD0, 0xD0, 0xE8));
    } else {
        NV_Gradiant1->SetBeginColor(QPalette::Button);
        NV_Gradiant1->SetEndColor(QPalette::Button);
    }
}

void TFormOptions::Fill(const std::optional<autobackup::OrlimetSettings>& stored) {
    // The three schedule widgets are handed to m_paths, which fills them together with the path
    // edits it already holds.
    m_paths.Show(stored, CheckExecuteAuto, ComboJour, EditHeure);
}

autobackup::OrlimetSettings TFormOptions::Confirmed() {
    return m_paths.Confirmed(CheckExecuteAuto, ComboJour, EditHeure);
}

void TFormOptions::NV_ChangeArchClick() {
    m_paths.ChangeArchive();
}

void TFormOptions::NV_ChangeScriptClick() {
    // Only the script choice is given the programs' folder; the archive choice is not.
    m_paths.ChangeScript(m_exeDir);
}

void TFormOptions::NV_NulArchClick() {
    m_paths.RemoveArchive();
}

void TFormOptions::NV_NullScriptClick() {
    m_paths.RemoveScript();
}

void TFormOptions::NV_JournalClick() {
    ShowJournal(m_exeDir, this);
}

void TFormOptions::NV_ExecClick() {
    // Toggling from the link changes the box exactly as a click on it would.
    CheckExecuteAuto->toggle();
}

bool EditBackupSettings(const std::string& exeDir, QPointer<TFormOptions>& shown) {
    // The file is read again each time the dialog opens, so the fields show what is on disk and
    // not what the scheduler last loaded.
    const std::string cfgPath = autobackup::OrlimetCfgPath(exeDir);
    TFormOptions form(exeDir);
    // The form lives on this stack frame; the QPointer clears itself when the form is destroyed on
    // return, so the caller's pointer is null again after the call.
    shown = &form;
    form.Fill(autobackup::LoadOrlimetSettings(cfgPath));
    platform::ui::CenterOnScreen(&form);
    if (form.exec() != QDialog::Accepted)
        return false;
    // Confirmed is read after exec returns but before the form is destroyed, and it is never read
    // on cancel.
    autobackup::SaveOrlimetSettings(cfgPath, form.Confirmed());
    return true;
}

} // namespace orlimet
