/*
 * Builds and runs the options dialog. Its General page shows the temporary work folder with its
 * free space, the open archive's name and size, and the date-in-comment choice. Its Automate page
 * shows the automatic backup's archive, script, period and hour. RunOptionsDialog loads the stored
 * backup settings, fills the form from the session and those settings, and runs it modally. On Ok
 * it passes the folder and date choice back through callbacks, saves the confirmed settings and
 * updates the scheduler. The form keeps the chosen folder in m_workFolder, leaves the Automate
 * fields to m_paths, and sends help requests to the handler it was given.
 */
#include "archiver/dialogs/Options.h"

#include "archiver/dialogs/SchedulerControl.h"
#include "archiver/journal/Journal.h"
#include "components/AutoBackupFields.h"
#include "components/HourField.h"
#include "components/NV_Line.h"
#include "engine/ArchiveSession.h"
#include "engine/UtilFile.h"
#include "platform/FileStream.h"
#include "platform/FileSys.h"
#include "platform/Format.h"
#include "platform/Mounts.h"
#include "platform/ui/Desktop.h"
#include "platform/ui/DialogBorder.h"
#include "platform/ui/DialogParts.h"
#include "platform/ui/FileDialogs.h"
#include "platform/ui/Guarded.h"
#include "platform/ui/Text.h"
#include "platform/ui/VandrelApplication.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QStyle>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

using platform::ui::ConnectGuarded;
using platform::ui::EnterKey;
using platform::ui::Make;
using platform::ui::MakeButton;
using platform::ui::MakeLabel;

namespace {

// Height of the strip holding Ok, Annuler and Aide; with the fixed dialog size, the tabs get
// whatever height is left.
constexpr int kButtonBarHeight = 34;
// Shared by both pages, so their contents sit at the same distance from the tab frame when the
// user switches tabs.
constexpr int kPageMargin = 6;
constexpr int kPageSpacing = 3;

// An empty string stays empty instead of becoming "/"; "/tmp" becomes "/tmp/" and "/tmp/" is kept
// as it is.
std::string withTrailingSlash(std::string folder) {
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    return folder;
}

// A page of its own name at the end of the tabs.
QWidget* addPage(QTabWidget* tabs, const char* name, const QString& caption) {
    // Created without a parent: addTab reparents the page to the tab widget, which then owns it.
    auto* page = new QWidget;
    page->setObjectName(QString::fromLatin1(name));
    tabs->addTab(page, caption);
    return page;
}

QLineEdit* readOnlyEdit(QWidget* parent, const char* name) {
    auto* edit = Make<QLineEdit>(parent, name);
    // These edits only show paths set through the buttons next to them, so the user cannot type a
    // path there.
    edit->setReadOnly(true);
    return edit;
}

TNV_Line* separator(QWidget* parent, const char* name) {
    auto* line = Make<TNV_Line>(parent, name);
    line->SetBorderShape(TNV_Line::bsTopLine);
    // A fixed height keeps the vertical layouts from giving the separator any of the spare space.
    line->setFixedHeight(6);
    return line;
}

} // namespace

std::string FreeSpaceText(const std::string& folder, bool opening) {
    // A missing file system reports -1, which the division turns into 0.
    const std::int64_t megabytes = platform::FreeSpace(folder) / 1000000;
    // opening selects the "- " form shown when the dialog opens; a folder picked afterwards is
    // shown without it.
    return std::string(opening ? "- Espace libre : " : "Espace libre : ") +
           platform::FormatFloatN(static_cast<double>(megabytes), 0) + " Mo";
}

std::string ArchiveSizeText(std::int64_t size) {
    // Decimal units: 1536 bytes give 1536 / 1000 = 1.536 Ko and 1536 octets, each written with two
    // decimals.
    const double bytes = static_cast<double>(size);
    return "- Taille du fichier : " + platform::FormatFloatN(bytes / 1000, 2) + " Ko (" +
           platform::FormatFloatN(bytes, 2) + " octets)";
}

TFormOptions::TFormOptions(std::string exeDir, QWidget* parent)
    : QDialog(parent), m_exeDir(std::move(exeDir)) {
    setObjectName(QStringLiteral("FormOptions"));
    platform::ui::SetDialogBorder(*this, platform::ui::DialogBorder::Fixed);
    setWindowTitle(QStringLiteral("Options"));

    PageControl1 = Make<QTabWidget>(this, "PageControl1");
    TabGeneral = addPage(PageControl1, "TabGeneral", QStringLiteral("Général"));
    TabAutomate = addPage(PageControl1, "TabAutomate", QStringLiteral("Automate"));
    // Both pages are built before the tab order and the connections below, which need every widget
    // they name to exist.
    BuildGeneralPage();
    BuildAutomatePage();
    QWidget* bar = BuildButtonBar();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 6, 0);
    layout->setSpacing(0);
    layout->addWidget(PageControl1, 1);
    layout->addWidget(bar);

    // The explicit chain covers the Automate page in reading order; the General page keeps the
    // default focus order.
    setTabOrder(EditArchAuto, ButtonChangeArch);
    setTabOrder(ButtonChangeArch, ButtonNulArch);
    setTabOrder(ButtonNulArch, EditScriptAuto);
    setTabOrder(EditScriptAuto, ButtonChangeScript);
    setTabOrder(ButtonChangeScript, ButtonNullScript);
    setTabOrder(ButtonNullScript, ComboJour);
    setTabOrder(ComboJour, EditHeure);
    setTabOrder(EditHeure, ButtonJournal);
    setTabOrder(ButtonJournal, CheckExecuteAuto);
    ConnectEvents();

    // Set after the layouts, so the dialog stays 375 × 343 whatever size they ask for; the page
    // contents must fit in it.
    setFixedSize(375, 343);
    // The dialog always opens on the General page, whatever page was last shown.
    PageControl1->setCurrentIndex(0);
}

void TFormOptions::BuildGeneralPage() {
    QWidget* g = TabGeneral;
    Label1 = MakeLabel(g, "Label1", QStringLiteral("Chemin du dossier temporaire"));
    EditDir = readOnlyEdit(g, "EditDir");
    SpeedBDir = platform::ui::MakeFlatButton(g, "SpeedBDir");
    SpeedBDir->setCursor(Qt::PointingHandCursor);
    // The desktop theme's icon is preferred; when the theme has none, the style's standard
    // open-folder icon is used.
    QIcon folder = QIcon::fromTheme(QStringLiteral("folder-open"));
    if (folder.isNull())
        folder = QApplication::style()->standardIcon(QStyle::SP_DirOpenIcon);
    SpeedBDir->setIcon(folder);
    SpeedBDir->setToolTip(QStringLiteral("Sélectionner un dossier temporaire"));
    LabelSpace = MakeLabel(g, "LabelSpace", QStringLiteral("Espace libre"));
    Label2 = MakeLabel(g, "Label2",
                       QStringLiteral("Vandrel utilise le dossier temporaire pour "
                                      "compresser/décompresser les fichiers avant de les intéger "
                                      "dans l'archive, choisissez un dossier dont l'espace libre "
                                      "est au moins égal à la taille de l'archive, tout l'espace "
                                      "est libéré après chaque traitement"));
    Label2->setWordWrap(true);
    ButtonDefaut =
        MakeButton(g, "ButtonDefaut", QStringLiteral("Répertoire par défaut"), EnterKey::Skips);
    NV_Line1 = separator(g, "NV_Line1");
    Label3 = MakeLabel(g, "Label3", QStringLiteral("Nom complet de l'archive"));
    EditFileName = readOnlyEdit(g, "EditFileName");
    LabelSizeArchive = MakeLabel(g, "LabelSizeArchive", QStringLiteral("Taille du fichier"));
    NV_Line2 = separator(g, "NV_Line2");
    CheckDate = Make<QCheckBox>(
        g, "CheckDate",
        QStringLiteral("Ajouter automatiquement la date du jour au début du commentaire"));
    CheckDate->setCursor(Qt::PointingHandCursor);

    auto* dirRow = new QHBoxLayout;
    dirRow->addWidget(EditDir, 1);
    dirRow->addWidget(SpeedBDir);
    auto* defaultRow = new QHBoxLayout;
    defaultRow->addStretch();
    defaultRow->addWidget(ButtonDefaut);
    auto* general = new QVBoxLayout(g);
    // Tight enough for the whole page in the dialog's client area.
    general->setContentsMargins(kPageMargin, kPageMargin, kPageMargin, kPageMargin);
    general->setSpacing(kPageSpacing);
    general->addWidget(Label1);
    general->addLayout(dirRow);
    general->addWidget(LabelSpace);
    general->addWidget(Label2);
    general->addLayout(defaultRow);
    general->addWidget(NV_Line1);
    general->addWidget(Label3);
    general->addWidget(EditFileName);
    general->addWidget(LabelSizeArchive);
    general->addWidget(NV_Line2);
    general->addWidget(CheckDate);
    general->addStretch();
}

void TFormOptions::BuildAutomatePage() {
    QWidget* a = TabAutomate;
    Label4 = MakeLabel(a, "Label4", QStringLiteral("Archive automatiquement sauvegardée"));
    EditArchAuto = readOnlyEdit(a, "EditArchAuto");
    ButtonChangeArch =
        MakeButton(a, "ButtonChangeArch", QStringLiteral("Changer"), EnterKey::Skips);
    ButtonNulArch = MakeButton(a, "ButtonNulArch", QStringLiteral("Aucune"), EnterKey::Skips);
    NV_Line3 = separator(a, "NV_Line3");
    Label5 = MakeLabel(a, "Label5", QStringLiteral("Script associé à l'archive (obligatoire)"));
    EditScriptAuto = readOnlyEdit(a, "EditScriptAuto");
    ButtonChangeScript =
        MakeButton(a, "ButtonChangeScript", QStringLiteral("Changer"), EnterKey::Skips);
    ButtonNullScript = MakeButton(a, "ButtonNullScript", QStringLiteral("Aucun"), EnterKey::Skips);
    NV_Line4 = separator(a, "NV_Line4");
    Label6 = MakeLabel(a, "Label6", QStringLiteral("Périodicité"));
    ComboJour = Make<QComboBox>(a, "ComboJour");
    ComboJour->setEditable(false);
    ComboJour->setCursor(Qt::PointingHandCursor);
    platform::ui::AddDayChoices(ComboJour);
    Label7 = MakeLabel(a, "Label7", QStringLiteral("Heure"));
    EditHeure = Make<QLineEdit>(a, "EditHeure");
    m_hourRules = new platform::ui::HourField(EditHeure);
    // m_paths shows the archive and script paths in these read-only edits; FillAutomatic and
    // ConfirmedAutomatic later go through it.
    m_paths.Attach(EditArchAuto, EditScriptAuto);
    // The main window's open dialog, whose chosen name need not exist.
    m_paths.SetNamesMustExist(false);
    NV_Line5 = separator(a, "NV_Line5");
    ButtonJournal =
        MakeButton(a, "ButtonJournal", QStringLiteral("Voir le journal"), EnterKey::Skips);
    CheckExecuteAuto =
        Make<QCheckBox>(a, "CheckExecuteAuto", QStringLiteral("Activer la sauvegarde automatique"));
    CheckExecuteAuto->setCursor(Qt::PointingHandCursor);

    auto* archRow = new QHBoxLayout;
    archRow->addStretch();
    archRow->addWidget(ButtonChangeArch);
    archRow->addWidget(ButtonNulArch);
    auto* scriptRow = new QHBoxLayout;
    scriptRow->addStretch();
    scriptRow->addWidget(ButtonChangeScript);
    scriptRow->addWidget(ButtonNullScript);
    auto* when = new QGridLayout;
    when->addWidget(Label6, 0, 0);
    when->addWidget(ComboJour, 0, 1);
    when->addWidget(Label7, 1, 0);
    when->addWidget(EditHeure, 1, 1);
    when->setColumnStretch(2, 1);
    // The hour box takes the day box's width so both line up in the grid's second column, while
    // column 2 takes the spare width.
    EditHeure->setFixedWidth(ComboJour->sizeHint().width());
    auto* automate = new QVBoxLayout(a);
    automate->setContentsMargins(kPageMargin, kPageMargin, kPageMargin, kPageMargin);
    automate->setSpacing(kPageSpacing);
    automate->addWidget(Label4);
    automate->addWidget(EditArchAuto);
    automate->addLayout(archRow);
    automate->addWidget(NV_Line3);
    automate->addWidget(Label5);
    automate->addWidget(EditScriptAuto);
    automate->addLayout(scriptRow);
    automate->addWidget(NV_Line4);
    automate->addLayout(when);
    automate->addWidget(NV_Line5);
    automate->addWidget(ButtonJournal);
    automate->addWidget(CheckExecuteAuto);
    automate->addStretch();
}

QWidget* TFormOptions::BuildButtonBar() {
    ButtonOk = MakeButton(this, "ButtonOk", QStringLiteral("&Ok"), EnterKey::Presses);
    ButtonCancel = MakeButton(this, "ButtonCancel", QStringLiteral("&Annuler"), EnterKey::Skips);
    ButtonHelp = MakeButton(this, "ButtonHelp", QStringLiteral("Aide"), EnterKey::Skips);
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(0, 0, 0, 0);
    bar->addStretch();
    bar->addWidget(ButtonOk);
    bar->addWidget(ButtonCancel);
    bar->addWidget(ButtonHelp);
    // Wrapping the layout in a widget lets the bar's height be fixed.
    auto* barWidget = Make<QWidget>(this, "PanelButtons");
    barWidget->setLayout(bar);
    barWidget->setFixedHeight(kButtonBarHeight);
    return barWidget;
}

void TFormOptions::ConnectEvents() {
    ConnectGuarded(SpeedBDir, &QToolButton::clicked, this, &TFormOptions::SpeedBDirClick);
    ConnectGuarded(ButtonDefaut, &QPushButton::clicked, this, &TFormOptions::ButtonDefautClick);
    ConnectGuarded(ButtonChangeArch, &QPushButton::clicked, this,
                   &TFormOptions::ButtonChangeArchClick);
    ConnectGuarded(ButtonNulArch, &QPushButton::clicked, this, &TFormOptions::ButtonNulArchClick);
    ConnectGuarded(ButtonChangeScript, &QPushButton::clicked, this,
                   &TFormOptions::ButtonChangeScriptClick);
    ConnectGuarded(ButtonNullScript, &QPushButton::clicked, this,
                   &TFormOptions::ButtonNullScriptClick);
    // A journal that cannot be written ends in the error box, the dialog stays.
    ConnectGuarded(ButtonJournal, &QPushButton::clicked, this, &TFormOptions::ButtonJournalClick);
    ConnectGuarded(ButtonHelp, &QPushButton::clicked, this, &TFormOptions::ButtonHelpClick);
    // Ok and Annuler only close the dialog; RunOptionsDialog reads the fields after exec returns.
    connect(ButtonOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(ButtonCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TFormOptions::SetWorkFolder(std::string folder) {
    // The folder is stored as given; the edit only shows it, and WorkFolder later returns this
    // stored value.
    m_workFolder = std::move(folder);
    platform::ui::ShowPath(EditDir, m_workFolder);
}

void TFormOptions::SetArchiveInfo(const std::string& archiveFile, std::int64_t size) {
    // Without an open archive the name edit shows a notice, and the size label is emptied instead
    // of showing 0.
    if (archiveFile.empty()) {
        EditFileName->setText(QStringLiteral("Aucun fichier ouvert"));
        LabelSizeArchive->clear();
        return;
    }
    platform::ui::ShowPath(EditFileName, archiveFile);
    LabelSizeArchive->setText(platform::ui::FromBytes(ArchiveSizeText(size)));
}

void TFormOptions::FillAutomatic(const std::optional<autobackup::OrlimetSettings>& stored) {
    m_paths.Show(stored, CheckExecuteAuto, ComboJour, EditHeure);
}

autobackup::OrlimetSettings TFormOptions::ConfirmedAutomatic() {
    return m_paths.Confirmed(CheckExecuteAuto, ComboJour, EditHeure);
}

void TFormOptions::FormShow() {
    LabelSpace->setText(platform::ui::FromBytes(FreeSpaceText(m_workFolder, true)));
}

void TFormOptions::SpeedBDirClick() {
    platform::ui::FileDialogRequest request;
    request.kind = platform::ui::FileDialogRequest::Kind::Folder;
    request.title = "Sélectionner un dossier temporaire";
    const auto chosen = platform::ui::FileDialogs().Run(request);
    // A cancelled dialog or an empty choice leaves the current folder and its free-space text as
    // they were.
    if (!chosen || chosen->empty())
        return;
    // A trailing "/" is added so that the folder can be joined with a file name.
    SetWorkFolder(withTrailingSlash(*chosen));
    LabelSpace->setText(platform::ui::FromBytes(FreeSpaceText(m_workFolder, false)));
}

void TFormOptions::ButtonDefautClick() {
    // Goes back to GetTempDirectory's folder and shows its free space in the same way as for a
    // picked folder.
    SetWorkFolder(GetTempDirectory());
    LabelSpace->setText(platform::ui::FromBytes(FreeSpaceText(m_workFolder, false)));
}

void TFormOptions::ButtonChangeArchClick() {
    m_paths.ChangeArchive();
}

void TFormOptions::ButtonChangeScriptClick() {
    m_paths.ChangeScript(m_exeDir);
}

void TFormOptions::ButtonNulArchClick() {
    m_paths.RemoveArchive();
}

void TFormOptions::ButtonNullScriptClick() {
    m_paths.RemoveScript();
}

void TFormOptions::ButtonJournalClick() {
    ShowJournal(m_exeDir, this);
}

void TFormOptions::ButtonHelpClick() {
    // When no handler was set, Aide does nothing.
    if (m_help)
        m_help("option.htm");
}

void TFormOptions::showEvent(QShowEvent* event) {
    // Centring and the free-space refresh run on each show the program asks for, not when the
    // window system shows the dialog again after a restore.
    if (!event->spontaneous()) {
        platform::ui::CenterOnScreen(this);
        FormShow();
    }
    QDialog::showEvent(event);
}

bool RunOptionsDialog(const TArchiveSession& state, const std::string& exeDir, bool dateComment,
                      const std::function<void(const std::string& folder)>& setTempDir,
                      const std::function<void(bool)>& setDateComment,
                      std::function<void(const std::string& page)> showHelpTopic, QWidget* parent) {
    // Settings are read before the form is made; stored may be empty, and FillAutomatic gets it as
    // it is.
    const std::string cfgPath = autobackup::OrlimetCfgPath(exeDir);
    const auto stored = autobackup::LoadOrlimetSettings(cfgPath);

    TFormOptions form(exeDir, parent);
    form.SetHelpHandler(std::move(showHelpTopic));
    form.SetWorkFolder(state.TempDir());
    form.CheckDate->setChecked(dateComment);
    form.FillAutomatic(stored);

    const std::string archive = state.ArchiveFile();
    // The size is read only for an archive that is present on disk; a path that no longer exists
    // is shown as no open archive.
    if (!archive.empty() && platform::FileExists(archive)) {
        // Raises "Impossible d'ouvrir le fichier %s" when it cannot be read: no dialog then.
        platform::FileStream in(archive, platform::OpenMode::Read, platform::Share::DenyNone);
        form.SetArchiveInfo(archive, in.Size());
    } else {
        // An empty name selects the "Aucun fichier ouvert" text; the size 0 is not shown there.
        form.SetArchiveInfo({}, 0);
    }

    // Annuler changes nothing: no callback runs, no settings are saved and the scheduler is left
    // alone.
    if (form.exec() != QDialog::Accepted)
        return false;

    // Each callback is optional; an empty one just skips that setting.
    if (setTempDir)
        setTempDir(form.WorkFolder());
    if (setDateComment)
        setDateComment(form.CheckDate->isChecked());
    const autobackup::OrlimetSettings confirmed = form.ConfirmedAutomatic();
    // The confirmed settings are written first, and the scheduler then gets the same Auto_Exec
    // value.
    autobackup::SaveOrlimetSettings(cfgPath, confirmed);
    ControlScheduler(exeDir, confirmed.Auto_Exec);
    return true;
}
