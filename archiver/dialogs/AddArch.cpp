/*
 * A sizeable dialog builds the list of files and folders to add to an archive. The upper area
 * shows a folder tree and the entries of its current folder. Ajouter, Ajouter tout or a drag into
 * the lower list turns entries into lines, and a folder becomes its path plus "/" and the mask.
 * The lower list keeps each line's raw bytes under kBytesRole beside the shown text, stays sorted
 * without regard to case, and is painted by a delegate calling ListBoxZipDrawItem. Adding skips
 * lines already present, while loading a selection file keeps its repeats. AddFileExecute opens
 * the dialog at the archive's folder and hands the accepted lines to its callback.
 */
#include "archiver/dialogs/AddArch.h"

#include "archiver/dialogs/DellSelect.h"
#include "archiver/dialogs/Prompts.h"
#include "autobackup/ScriptFolder.h"
#include "components/DirTree.h"
#include "components/NV_Line.h"
#include "engine/ArchiveSession.h"
#include "engine/EngineAsk.h"
#include "engine/EngineContext.h"
#include "engine/EngineReport.h"
#include "engine/UtilFile.h"
#include "platform/Errors.h"
#include "platform/FileSys.h"
#include "platform/MessageService.h"
#include "platform/TextFile.h"
#include "platform/ui/Desktop.h"
#include "platform/ui/DialogBorder.h"
#include "platform/ui/DialogParts.h"
#include "platform/ui/ErrorBox.h"
#include "platform/ui/FileDialogs.h"
#include "platform/ui/Guarded.h"
#include "platform/ui/ShellInfo.h"
#include "platform/ui/Text.h"

#include <QAction>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <unordered_set>

using platform::ui::ConnectGuarded;
using platform::ui::EnterKey;
using platform::ui::Make;
using platform::ui::MakeAction;
using platform::ui::MakeButton;
using platform::ui::MakeLabel;

namespace {

// Items in both lists keep the name's bytes under this role; the shown text goes through FromBytes
// or FromFileName, and every path and saved line is built from the bytes.
constexpr int kBytesRole = Qt::UserRole;
constexpr int kPictureSize = 16;
constexpr QSize kBarButton(75, 22);
constexpr const char* kListFilter = "Fichiers sélection (*.wnx)";

// Hands the painting of each selection line to the dialog's ListBoxZipDrawItem.
class ListBoxZipDelegate : public QStyledItemDelegate {
public:
    // The delegate's parent is ListBoxZip, a child of the form, so the form it refers to outlives
    // it.
    ListBoxZipDelegate(const TFormAddArch& form, QObject* parent)
        : QStyledItemDelegate(parent), m_form(form) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        // A line spans the whole width of the list, however short its text.
        QRect rect = option.rect;
        // With a viewport 400 pixels wide and an item rect ending at 150, the right edge becomes
        // 399, so the fill of a selected line covers the whole row.
        if (const auto* view = qobject_cast<const QAbstractItemView*>(option.widget))
            rect.setRight(std::max(rect.right(), view->viewport()->width() - 1));
        // ListBoxZipDrawItem changes the pen and font; save and restore keep those changes out of
        // later painting.
        painter->save();
        m_form.ListBoxZipDrawItem(*painter, index.row(), rect,
                                  option.state.testFlag(QStyle::State_Selected));
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
        // Every line reports the cached widest-line width, so horizontal scrolling reaches the end
        // of the longest line; the list uses uniform item sizes, which this matches.
        return {m_form.HorizontalExtent(), TFormAddArch::RowHeight};
    }

private:
    const TFormAddArch& m_form;
};

struct FileEntry {
    std::string name;
    QString shown;
    bool folder = false;
    int icon = 0;
};

void keepSelectionColours(QWidget* view) {
    // The selection stays visible while another control has the focus.
    QPalette palette = view->palette();
    // The active colours are copied into the inactive group.
    for (const auto role : {QPalette::Highlight, QPalette::HighlightedText})
        palette.setColor(QPalette::Inactive, role, palette.color(QPalette::Active, role));
    view->setPalette(palette);
}

QLabel* makeHeader(QWidget* parent, const char* name, const QString& text) {
    QLabel* label = MakeLabel(parent, name, text);
    // Each header is a raised panel 19 pixels high, which makes it look like a caption bar.
    label->setFixedHeight(19);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    label->setFrameStyle(QFrame::Panel | QFrame::Raised);
    return label;
}

// The folder the start-up chose as the process's current one, with its "/".
std::string processFolder() {
    std::error_code ec;
    // The error_code overload is used, so an unreadable current directory yields "" instead of an
    // exception.
    const std::string cwd = std::filesystem::current_path(ec).string();
    return ec ? std::string() : platform::IncludeTrailingPathDelimiter(cwd);
}

} // namespace

TFormAddArch::TFormAddArch(const std::string& exeDir, const QIcon& entryPicture,
                           const QIcon& listPicture, QWidget* parent)
    : QDialog(parent, platform::ui::DialogBorderFlags(platform::ui::DialogBorder::Sizeable)),
      m_exeDir(exeDir), m_entryPicture(entryPicture), m_listPicture(listPicture) {
    // Without a picture for the lines, a theme icon takes its place, so ListBoxZipDrawItem always
    // has something to draw.
    if (m_entryPicture.isNull())
        m_entryPicture = QIcon::fromTheme(QStringLiteral("text-x-generic"));
    // The case-insensitive collator sorts both lists: the files by their shown names, the
    // selection lines by folded keys.
    m_collator.setCaseSensitivity(Qt::CaseInsensitive);

    setObjectName(QStringLiteral("FormAddArch"));
    setWindowTitle(QStringLiteral("Ajouter des fichiers à l'archive QMZ"));
    setMinimumSize(MinWidth, MinHeight);
    resize(600, 440);
    // FormCreate configures dirtree1, which BuildLayout creates, so the order matters.
    BuildLayout();
    FormCreate();
}

void TFormAddArch::BuildLayout() {
    // The file panel comes first because BuildFileMenu attaches SelectAll1 to ListView1;
    // ConnectEvents runs last, once every widget exists.
    BuildFilePanel();
    BuildFileMenu();
    BuildSelectionPanel();
    BuildSelectionMenu();

    Splitter2 = Make<QSplitter>(this, "Splitter2", Qt::Vertical);
    Splitter2->setHandleWidth(3);
    Splitter2->setChildrenCollapsible(false);
    Splitter2->addWidget(PanelFile);
    Splitter2->addWidget(PanelAdd);
    Splitter2->setStretchFactor(0, 1);
    Splitter2->setStretchFactor(1, 0);
    // The dialog is 440 high, minus 33 for the bottom bar, 3 for the handle and 155 for the lower
    // area, which leaves 249 for the upper area.
    Splitter2->setSizes({440 - 33 - 3 - 155, 155});

    BuildBottomBar();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The splitter takes any extra height; the bottom bar keeps its fixed 33 pixels.
    layout->addWidget(Splitter2, 1);
    layout->addWidget(PanelButtom);

    ConnectEvents();
}

// The upper area: the folder tree beside the files of its folder.
void TFormAddArch::BuildFilePanel() {
    PanelFile = Make<QWidget>(this, "PanelFile");
    Panel2 = makeHeader(PanelFile, "Panel2", QStringLiteral(" Explorateur de fichiers"));

    Splitter1 = Make<QSplitter>(PanelFile, "Splitter1", Qt::Horizontal);
    Splitter1->setHandleWidth(3);
    Splitter1->setChildrenCollapsible(false);

    dirtree1 = Make<TDirTree>(Splitter1, "dirtree1");
    dirtree1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    dirtree1->setDragEnabled(true);
    // Both views only send drags, and as copies; ListBoxZip's event filter accepts drags only from
    // these two.
    dirtree1->setDragDropMode(QAbstractItemView::DragOnly);
    dirtree1->setDefaultDropAction(Qt::CopyAction);
    keepSelectionColours(dirtree1);

    ListView1 = Make<QListWidget>(Splitter1, "ListView1");
    ListView1->setViewMode(QListView::ListMode);
    ListView1->setFlow(QListView::TopToBottom);
    // Top-to-bottom flow with wrapping lays the entries out in columns that reflow when the view
    // is resized.
    ListView1->setWrapping(true);
    ListView1->setResizeMode(QListView::Adjust);
    ListView1->setMovement(QListView::Static);
    ListView1->setIconSize(QSize(kPictureSize, kPictureSize));
    ListView1->setSelectionMode(QAbstractItemView::ExtendedSelection);
    ListView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListView1->setDragEnabled(true);
    ListView1->setDragDropMode(QAbstractItemView::DragOnly);
    ListView1->setDefaultDropAction(Qt::CopyAction);
    ListView1->setContextMenuPolicy(Qt::CustomContextMenu);
    keepSelectionColours(ListView1);

    Splitter1->addWidget(dirtree1);
    Splitter1->addWidget(ListView1);
    Splitter1->setStretchFactor(0, 0);
    Splitter1->setStretchFactor(1, 1);
    Splitter1->setSizes({199, 398});

    auto* fileLayout = new QVBoxLayout(PanelFile);
    fileLayout->setContentsMargins(0, 0, 0, 0);
    fileLayout->setSpacing(0);
    fileLayout->addWidget(Panel2);
    fileLayout->addWidget(Splitter1, 1);
}

void TFormAddArch::BuildFileMenu() {
    PopupMenu1 = Make<QMenu>(this, "PopupMenu1");
    SelectAll1 = MakeAction(PopupMenu1, "SelectAll1", QStringLiteral("Sélectionner tout"));
    SelectAll1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_A));
    // The shortcut fires only while ListView1 has the focus; adding the action to ListView1 is
    // what makes it live outside the menu. SelectNone1 has no shortcut.
    SelectAll1->setShortcutContext(Qt::WidgetShortcut);
    SelectNone1 = MakeAction(PopupMenu1, "SelectNone1", QStringLiteral("Désélectionner tout"));
    ListView1->addAction(SelectAll1);
}

// The lower area: the selection list beside its buttons.
void TFormAddArch::BuildSelectionPanel() {
    PanelAdd = Make<QWidget>(this, "PanelAdd");
    PanelAdd->setMinimumHeight(MinLowerHeight);
    Panel1 = makeHeader(PanelAdd, "Panel1",
                        QStringLiteral(" Sélection de fichiers ou dossiers à ajouter à l'archive"));

    ListBoxZip = Make<QListWidget>(PanelAdd, "ListBoxZip");
    ListBoxZip->setSelectionMode(QAbstractItemView::ExtendedSelection);
    ListBoxZip->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListBoxZip->setUniformItemSizes(true);
    ListBoxZip->setFrameShape(QFrame::NoFrame);
    ListBoxZip->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    ListBoxZip->setItemDelegate(new ListBoxZipDelegate(*this, ListBoxZip));
    ListBoxZip->setContextMenuPolicy(Qt::CustomContextMenu);
    ListBoxZip->setAcceptDrops(true);
    // Drops land on the viewport and are handled in eventFilter, so both the list and its viewport
    // must accept them.
    ListBoxZip->viewport()->setAcceptDrops(true);
    ListBoxZip->viewport()->installEventFilter(this);

    BuildSelectionButtons();

    auto* addRow = new QHBoxLayout;
    addRow->setContentsMargins(0, 0, 0, 0);
    addRow->setSpacing(0);
    addRow->addWidget(ListBoxZip, 1);
    addRow->addWidget(PanelBouton);
    auto* addLayout = new QVBoxLayout(PanelAdd);
    addLayout->setContentsMargins(0, 0, 0, 0);
    addLayout->setSpacing(0);
    addLayout->addWidget(Panel1);
    addLayout->addLayout(addRow, 1);
}

// Two columns of buttons, then the mask of the folders' files.
void TFormAddArch::BuildSelectionButtons() {
    PanelBouton = Make<QWidget>(PanelAdd, "PanelBouton");
    PanelBouton->setFixedWidth(221);
    // The second column starts at 6 + 102 + 4 = 112; the rows sit at 6, 30 and 54.
    constexpr int col1 = 6, col2 = col1 + 102 + 4, row1 = 6, rowStep = 24;
    ButtonAdd = MakeButton(PanelBouton, "ButtonAdd", QStringLiteral("Ajouter"),
                           QRect(col1, row1, 102, 20), EnterKey::WithFocus);
    ButtonAddAll = MakeButton(PanelBouton, "ButtonAddAll", QStringLiteral("Ajouter tout"),
                              QRect(col2, row1, 103, 20), EnterKey::WithFocus);
    ButtonDell = MakeButton(PanelBouton, "ButtonDell", QStringLiteral("Supprimer"),
                            QRect(col1, row1 + rowStep, 102, 20), EnterKey::WithFocus);
    ButtonDellAll = MakeButton(PanelBouton, "ButtonDellAll", QStringLiteral("Supprimer tout"),
                               QRect(col2, row1 + rowStep, 103, 20), EnterKey::WithFocus);
    ButtonLoadList = MakeButton(PanelBouton, "ButtonLoadList", QStringLiteral("Ouvrir un script"),
                                QRect(col1, row1 + 2 * rowStep, 102, 20), EnterKey::WithFocus);
    ButtonSaveList = MakeButton(PanelBouton, "ButtonSaveList", QStringLiteral("Sauver le script"),
                                QRect(col2, row1 + 2 * rowStep, 103, 20), EnterKey::WithFocus);

    // The mask row starts at 6 + 72 + 6 = 84, below the three button rows.
    const int maskTop = row1 + 3 * rowStep + 6;
    EditMask = Make<QLineEdit>(PanelBouton, "EditMask", QStringLiteral("*.*"));
    // The mask may have at most six characters; "*.*" fits.
    EditMask->setMaxLength(6);
    EditMask->setGeometry(col1, maskTop, 37, 21);
    LabelMask = MakeLabel(
        PanelBouton, "LabelMask",
        QStringLiteral("Fichiers à ajouter lors de la récursion des dossiers et sous dossiers"));
    LabelMask->setWordWrap(true);
    LabelMask->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The label starts at 49 and is 221 − 49 − 4 = 168 pixels wide, wrapping over up to 48 pixels
    // of height.
    LabelMask->setGeometry(col1 + 37 + 6, maskTop, 221 - (col1 + 37 + 6) - 4, 48);
    LabelMask->setBuddy(EditMask);
}

void TFormAddArch::BuildSelectionMenu() {
    PopupListBoxZip = Make<QMenu>(this, "PopupListBoxZip");
    Supprimer1 = MakeAction(PopupListBoxZip, "Supprimer1", QStringLiteral("Supprimer"));
    Supprimertout1 =
        MakeAction(PopupListBoxZip, "Supprimertout1", QStringLiteral("Supprimer tout"));
    PopupListBoxZip->addSeparator();
    Ouvrirunscript1 =
        MakeAction(PopupListBoxZip, "Ouvrirunscript1", QStringLiteral("Ouvrir un script"));
    Sauverlescript1 =
        MakeAction(PopupListBoxZip, "Sauverlescript1", QStringLiteral("Sauver le script"));
    PopupListBoxZip->addSeparator();
    SupprimerdSelections1 = MakeAction(PopupListBoxZip, "SupprimerdSelections1",
                                       QStringLiteral("Supprimer des scripts"));
}

void TFormAddArch::BuildBottomBar() {
    PanelButtom = Make<QWidget>(this, "PanelButtom");
    PanelButtom->setFixedHeight(33);
    LineButtom = Make<TNV_Line>(PanelButtom, "LineButtom");
    LineButtom->SetBorderShape(TNV_Line::bsTopLine);
    LineButtom->SetAlign(TNV_Line::alClient);
    // The line is lowered beneath its siblings so that the buttons paint over it.
    LineButtom->lower();
    ButtonOk =
        MakeButton(PanelButtom, "ButtonOk", QStringLiteral("&Ok"), kBarButton, EnterKey::Presses);
    ButtonCancel = MakeButton(PanelButtom, "ButtonCancel", QStringLiteral("&Annuler"), kBarButton,
                              EnterKey::Skips);
    ButtonHelp =
        MakeButton(PanelButtom, "ButtonHelp", QStringLiteral("Aide"), kBarButton, EnterKey::Skips);
    // Resizes of the bar reach eventFilter, which re-centres the buttons.
    PanelButtom->installEventFilter(this);
}

void TFormAddArch::ConnectEvents() {
    // OnChange is a plain callback of the tree, not a Qt signal, so it is set here rather than
    // connected.
    dirtree1->OnChange = [this](TDirTree*, TDirNode*) { dirtree1Change(); };
    ConnectGuarded(ListView1, &QListWidget::itemDoubleClicked, this,
                   &TFormAddArch::ListView1DblClick);
    ConnectGuarded(ListView1, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        PopupMenu1->popup(ListView1->viewport()->mapToGlobal(at));
    });
    ConnectGuarded(SelectAll1, &QAction::triggered, this, &TFormAddArch::SelectAllClick);
    ConnectGuarded(SelectNone1, &QAction::triggered, this, &TFormAddArch::SelectNoneClick);

    ConnectGuarded(ButtonAdd, &QPushButton::clicked, this, &TFormAddArch::ButtonAddClick);
    ConnectGuarded(ButtonAddAll, &QPushButton::clicked, this, &TFormAddArch::ButtonAddAllClick);
    ConnectGuarded(ButtonDell, &QPushButton::clicked, this, &TFormAddArch::ButtonDellClick);
    ConnectGuarded(ButtonDellAll, &QPushButton::clicked, this, &TFormAddArch::ButtonDellAllClick);
    ConnectGuarded(ButtonLoadList, &QPushButton::clicked, this, &TFormAddArch::ButtonLoadListClick);
    ConnectGuarded(ButtonSaveList, &QPushButton::clicked, this, &TFormAddArch::ButtonSaveListClick);

    ConnectGuarded(ListBoxZip, &QWidget::customContextMenuRequested, this,
                   [this](const QPoint& at) {
                       PopupListBoxZip->popup(ListBoxZip->viewport()->mapToGlobal(at));
                   });
    // The enabled states are set just before each time the menu opens, from the list as it is
    // then.
    ConnectGuarded(PopupListBoxZip, &QMenu::aboutToShow, this, &TFormAddArch::PopupListBoxZipPopup);
    ConnectGuarded(Supprimer1, &QAction::triggered, this, &TFormAddArch::ButtonDellClick);
    ConnectGuarded(Supprimertout1, &QAction::triggered, this, &TFormAddArch::ButtonDellAllClick);
    ConnectGuarded(Ouvrirunscript1, &QAction::triggered, this, &TFormAddArch::ButtonLoadListClick);
    ConnectGuarded(Sauverlescript1, &QAction::triggered, this, &TFormAddArch::ButtonSaveListClick);
    ConnectGuarded(SupprimerdSelections1, &QAction::triggered, this,
                   &TFormAddArch::SupprimerdSelections1Click);

    // Ok and Annuler end the dialog directly; the caller reads the lines after exec returns.
    connect(ButtonOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(ButtonCancel, &QPushButton::clicked, this, &QDialog::reject);
    ConnectGuarded(ButtonHelp, &QPushButton::clicked, this, &TFormAddArch::ButtonHelpClick);
}

void TFormAddArch::FormCreate() {
    // Every folder, every drive, the trash folders' contents too; no drops from the desktop.
    dirtree1->SetReadOnStart(true);
    dirtree1->SetDirTypes(TDirTypes{dtNormal, dtAll});
    dirtree1->SetGoBelowRecycleBin(true);
    dirtree1->SetAcceptDropFiles(false);
    // The tree starts at the process's current folder, or at whatever the tree makes of "" when
    // that could not be read.
    dirtree1->SetInitialDirectory(processFolder());
    // The tree reads the drives and its first folder when it is first shown: a run that never
    // opens the dialog (the unattended one) lists nothing.
}

// --- strings ---

std::string TFormAddArch::Mask() const {
    const std::string typed = platform::ui::ToBytes(EditMask->text());
    // An empty mask field means "*.*".
    return typed.empty() ? std::string("*.*") : typed;
}

std::string TFormAddArch::CurrentFolder() const {
    const std::string folder = dirtree1->GetDirectory();
    // "" and "?" come back unchanged, without the "/" every real folder gets; ListBoxZipDragDrop
    // relies on this to tell that no folder is selected.
    if (folder.empty() || folder == "?")
        return folder;
    return platform::IncludeTrailingPathDelimiter(folder);
}

std::vector<std::string> TFormAddArch::Lines() const {
    std::vector<std::string> lines;
    lines.reserve(static_cast<std::size_t>(ListBoxZip->count()));
    for (int i = 0; i < ListBoxZip->count(); ++i)
        lines.push_back(ListBoxZip->item(i)->data(kBytesRole).toByteArray().toStdString());
    return lines;
}

std::string TFormAddArch::ListsFolder() const {
    return autobackup::SelectionListsFolder(m_exeDir);
}

std::string TFormAddArch::EntryName(int row) const {
    const QListWidgetItem* item = ListView1->item(row);
    // A row out of range gives "".
    return item ? item->data(kBytesRole).toByteArray().toStdString() : std::string();
}

// --- the selection list ---

void TFormAddArch::InsertSorted(const std::vector<std::string>& lines) {
    // The new lines are sorted once, then the place of each in the list is found by binary search,
    // and runs that share a place go in with one insertion.
    if (lines.empty())
        return;
    struct NewLine {
        QString shown;
        QCollatorSortKey key;
        const std::string* bytes;
    };
    // Folded first: the collator of the C locale tells the cases apart in its keys.
    const auto keyOf = [this](const QString& text) {
        return m_collator.sortKey(text.toCaseFolded());
    };
    std::vector<NewLine> fresh;
    fresh.reserve(lines.size());
    for (const std::string& line : lines) {
        QString shown = platform::ui::FromBytes(line);
        QCollatorSortKey key = keyOf(shown);
        fresh.push_back({std::move(shown), std::move(key), &line});
    }
    // Stable: lines that sort equal keep their order, as one-by-one insertion keeps it.
    std::stable_sort(fresh.begin(), fresh.end(),
                     [](const NewLine& a, const NewLine& b) { return a.key.compare(b.key) < 0; });

    // The keys of the list's lines, made only for the rows a search looks at.
    const int count = ListBoxZip->count();
    // A row's key is built only the first time a search looks at it, and is kept for later
    // searches.
    std::vector<std::optional<QCollatorSortKey>> keys(static_cast<std::size_t>(count));
    const auto rowKey = [&](int row) -> const QCollatorSortKey& {
        auto& key = keys[static_cast<std::size_t>(row)];
        if (!key)
            key = keyOf(ListBoxZip->item(row)->text());
        return *key;
    };
    // Each new line goes after the list's lines that sort equal or lower; the lines are sorted,
    // so each search starts where the last one ended.
    std::vector<int> rows(fresh.size());
    // low is not reset between new lines: they are sorted, so each place is at or after the last
    // one found.
    int low = 0;
    for (std::size_t i = 0; i < fresh.size(); ++i) {
        int high = count;
        while (low < high) {
            const int mid = low + (high - low) / 2;
            // Equal keys move the search right, so a new line goes after the existing lines that
            // sort equal to it.
            if (rowKey(mid).compare(fresh[i].key) <= 0)
                low = mid + 1;
            else
                high = mid;
        }
        // For the list a, c and the new lines b, d, the places are 1 and 2; d goes in first at 2,
        // then b at 1, which gives a, b, c, d.
        rows[i] = low;
    }

    // One insertion per run of new lines that land at the same place, from the last run, so
    // that the places found stay true.
    std::size_t end = fresh.size();
    while (end > 0) {
        std::size_t begin = end - 1;
        // The run grows leftwards while the previous new line shares the same place.
        while (begin > 0 && rows[begin - 1] == rows[end - 1])
            --begin;
        QStringList shown;
        shown.reserve(static_cast<qsizetype>(end - begin));
        for (std::size_t i = begin; i < end; ++i)
            shown.push_back(fresh[i].shown);
        // Only these lines are queued for measuring, so the next UpdateHorizontalExtent does not
        // measure the whole list again.
        m_unmeasured += shown;
        const int at = rows[begin];
        ListBoxZip->insertItems(at, shown);
        // The bytes are no shown data: the view need not hear of each one.
        const QSignalBlocker quiet(ListBoxZip->model());
        for (std::size_t i = begin; i < end; ++i)
            ListBoxZip->item(at + static_cast<int>(i - begin))
                ->setData(kBytesRole, QByteArray::fromStdString(*fresh[i].bytes));
        end = begin;
    }
}

bool TFormAddArch::AddUniqueLine(const std::string& line) {
    // True only when the line was not already in the list.
    return AddUniqueLines({line}) == 1;
}

int TFormAddArch::AddUniqueLines(const std::vector<std::string>& lines) {
    // Exact: names that differ in case are different files here.
    std::unordered_set<std::string> present;
    present.reserve(static_cast<std::size_t>(ListBoxZip->count()) + lines.size());
    for (int i = 0; i < ListBoxZip->count(); ++i)
        present.insert(ListBoxZip->item(i)->data(kBytesRole).toByteArray().toStdString());
    std::vector<std::string> fresh;
    for (const std::string& line : lines)
        if (present.insert(line).second)
            fresh.push_back(line);
    InsertSorted(fresh);
    // The result is the number of lines actually added.
    return static_cast<int>(fresh.size());
}

// --- showing and sizes ---

void TFormAddArch::FormShow() {
    // Each show starts with an empty selection list, so lines never carry over from one exec to
    // the next.
    ListBoxZip->clear();
    UpdateHorizontalExtent();
}

void TFormAddArch::FormResize() {
    // The lower area may not come within 100 pixels of the dialog's height.
    PanelAdd->setMaximumHeight(std::max(MinLowerHeight, height() - 101));
    UpdateHorizontalExtent();
}

bool TFormAddArch::Splitter2CanResize(int newHeight) const {
    // A lower-area height is allowed from MinLowerHeight up to, but not including, 100 pixels less
    // than the dialog's height.
    return newHeight >= MinLowerHeight && newHeight < height() - 100;
}

void TFormAddArch::PanelButtomResize() {
    // Annuler is centred; Ok and Aide sit 83 pixels to either side, which is a 75-pixel button
    // plus an 8-pixel gap.
    const int top = (PanelButtom->height() - ButtonCancel->height()) / 2;
    const int cancelLeft = PanelButtom->width() / 2 - ButtonCancel->width() / 2;
    ButtonCancel->move(cancelLeft, top);
    ButtonOk->move(cancelLeft - 83, top);
    ButtonHelp->move(cancelLeft + 83, top);
}

void TFormAddArch::UpdateHorizontalExtent() {
    m_horizontalExtent = 0;
    const QFontMetrics metrics(ListBoxZip->font());
    const int count = ListBoxZip->count();
    // The short path needs the count to equal the lines measured last time plus those queued
    // since, with the font unchanged; any removal or font change forces a full measurement.
    if (count == m_measuredLines + m_unmeasured.size() && ListBoxZip->font() == m_measuredFont) {
        // Only lines were put in since: the widest is the old one or one of them.
        for (const QString& line : std::as_const(m_unmeasured))
            m_widestLine = std::max(m_widestLine, metrics.horizontalAdvance(line));
    } else {
        m_widestLine = 0;
        for (int i = 0; i < count; ++i)
            m_widestLine =
                std::max(m_widestLine, metrics.horizontalAdvance(ListBoxZip->item(i)->text()));
    }
    m_measuredLines = count;
    m_unmeasured.clear();
    m_measuredFont = ListBoxZip->font();
    // The extent is the widest line's text width plus 20; the delegate reports it as every line's
    // width.
    m_horizontalExtent = m_widestLine + 20;
    // The view lays its items out again, so it asks the delegate for the new size hints.
    ListBoxZip->doItemsLayout();
}

void TFormAddArch::showEvent(QShowEvent* event) {
    if (!event->spontaneous()) {
        // Centring happens on the first requested show only; later shows keep the place the user
        // left the dialog in.
        if (!m_centred) {
            platform::ui::CenterOnScreen(this);
            m_centred = true;
        }
        FormShow();
    }
    QDialog::showEvent(event);
}

void TFormAddArch::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    FormResize();
}

bool TFormAddArch::eventFilter(QObject* watched, QEvent* event) {
    if (watched == PanelButtom && event->type() == QEvent::Resize) {
        PanelButtomResize();
    } else if (watched == ListBoxZip->viewport()) {
        switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            // QDragEnterEvent derives from QDragMoveEvent, so one cast serves both event types.
            auto* drag = static_cast<QDragMoveEvent*>(event);
            if (ListBoxZipDragOver(drag->source())) {
                drag->setDropAction(Qt::CopyAction);
                drag->accept();
            } else {
                drag->ignore();
            }
            // Returning true keeps the list's own drag handling from running, so only these rules
            // decide what is accepted.
            return true;
        }
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(event);
            // The source is checked again at the drop, since the drop is a separate event from the
            // drag checks.
            if (!ListBoxZipDragOver(drop->source())) {
                drop->ignore();
                return true;
            }
            // A copy: a move would have the source view remove the dragged entries.
            drop->setDropAction(Qt::CopyAction);
            drop->accept();
            ListBoxZipDragDrop(drop->source());
            return true;
        }
        default:
            break;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// --- the file list ---

void TFormAddArch::dirtree1Change() {
    FillFileList();
}

void TFormAddArch::FillFileList() {
    // The generation tells a fill whether a newer fill has started, which can happen during the
    // ProcessMessages call below.
    const unsigned generation = ++m_fillGeneration;
    platform::ui::SetBusyCursor(true);
    ListView1->setUpdatesEnabled(false);
    // Restore's destructor runs on every way out, the early return included, and turns updates and
    // the cursor back on.
    struct Restore {
        QListWidget* list;
        ~Restore() {
            list->setUpdatesEnabled(true);
            platform::ui::SetBusyCursor(false);
        }
    } restore{ListView1};
    ListView1->clear();

    const std::string folder = platform::IncludeTrailingPathDelimiter(dirtree1->GetDirectory());
    std::vector<FileEntry> entries;
    std::error_code ec;
    // An error opening or stepping through the folder ends the listing quietly, with the entries
    // read up to that point.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
         it.increment(ec)) {
        FileEntry entry;
        entry.name = it->path().filename().string();
        if (entry.name == "." || entry.name == "..")
            continue;
        const std::string path = folder + entry.name;
        entry.shown = platform::ui::FromFileName(entry.name);
        entry.folder = IsDirectory(path);
        entry.icon = platform::ui::IconIndexOf(path);
        entries.push_back(std::move(entry));
        // Pending events run for each entry, which keeps the window responsive and can deliver a
        // tree change that starts a newer fill.
        platform::ui::ProcessMessages();
        // The tree moved meanwhile: the newer fill has done the work.
        if (generation != m_fillGeneration)
            return;
    }

    // Folders first, each group by name without regard to case; the folder test is made
    // once per entry rather than at each comparison.
    std::stable_sort(entries.begin(), entries.end(),
                     [this](const FileEntry& a, const FileEntry& b) {
                         // A folder sorts before a file whatever the names; entries of the same
                         // kind go by the collator.
                         if (a.folder != b.folder)
                             return a.folder;
                         return m_collator.compare(a.shown, b.shown) < 0;
                     });
    const std::vector<QIcon>& images = dirtree1->SystemImages();
    for (const FileEntry& entry : entries) {
        auto* item = new QListWidgetItem(entry.shown);
        // An icon index outside the tree's image list leaves the item without an icon.
        if (entry.icon >= 0 && static_cast<std::size_t>(entry.icon) < images.size())
            item->setIcon(images[static_cast<std::size_t>(entry.icon)]);
        item->setData(kBytesRole, QByteArray::fromStdString(entry.name));
        ListView1->addItem(item);
    }
}

void TFormAddArch::ListView1DblClick() {
    // The first selected row in list order is used, not the current item.
    int first = -1;
    for (int i = 0; i < ListView1->count() && first < 0; ++i)
        if (ListView1->item(i)->isSelected())
            first = i;
    if (first < 0)
        return;
    const std::string path = CurrentFolder() + EntryName(first);
    // Only a folder is opened in the tree; double-clicking a file does nothing.
    if (IsDirectory(path))
        dirtree1->SetDirectory(path);
}

void TFormAddArch::SelectAllClick() {
    ListView1->selectAll();
}

void TFormAddArch::SelectNoneClick() {
    ListView1->clearSelection();
}

// --- adding and removing lines ---

void TFormAddArch::AddEntries(bool selectedOnly) {
    const std::string folder = CurrentFolder();
    const std::string mask = Mask();
    const int count = ListView1->count();
    // The selection once, rather than a look-up per entry.
    std::vector<bool> selected(static_cast<std::size_t>(count), !selectedOnly);
    if (selectedOnly)
        for (const QModelIndex& index : ListView1->selectionModel()->selectedIndexes())
            if (index.row() >= 0 && index.row() < count)
                selected[static_cast<std::size_t>(index.row())] = true;
    std::vector<std::string> lines;
    for (int i = 0; i < count; ++i) {
        if (!selected[static_cast<std::size_t>(i)])
            continue;
        std::string path = folder + EntryName(i);
        if (IsDirectory(path))
            path += "/" + mask;
        lines.push_back(std::move(path));
    }
    // Lines already in the list are skipped, so adding the same entries twice changes nothing.
    AddUniqueLines(lines);
    // The new lines were queued by InsertSorted, so only they are measured.
    UpdateHorizontalExtent();
}

void TFormAddArch::ButtonAddClick() {
    if (ListView1->selectedItems().isEmpty())
        return;
    AddEntries(true);
}

void TFormAddArch::ButtonAddAllClick() {
    if (ListView1->count() == 0)
        return;
    AddEntries(false);
}

bool TFormAddArch::ListBoxZipDragOver(const QObject* source) const {
    // Drags from anywhere but the tree and the file list are refused, drags from other programs
    // included.
    return source != nullptr && (source == dirtree1 || source == ListView1);
}

void TFormAddArch::ListBoxZipDragDrop(const QObject* source) {
    if (source == ListView1) {
        // Dragging from the file list carries its selection, and the drop adds exactly those
        // selected entries.
        ButtonAddClick();
    } else if (source == dirtree1) {
        // Only a folder that is selected: "?" (none) and a placeholder name nothing.
        const std::string folder = CurrentFolder();
        if (!folder.empty() && folder.back() == '/')
            AddUniqueLine(folder + Mask());
        UpdateHorizontalExtent();
    }
}

void TFormAddArch::ButtonDellClick() {
    if (ListBoxZip->selectedItems().isEmpty())
        return;
    // Anything but Yes leaves the list unchanged.
    if (platform::MessageDlg("Supprimer le(s) fichier(s) sélectionné(s) ?",
                             platform::MsgType::Confirmation,
                             platform::mbYes | platform::mbCancel) != platform::ModalResult::Yes)
        return;
    // Rows are walked backwards, so removing row i does not shift the rows still to visit;
    // takeItem gives up ownership, so the item is deleted here.
    for (int i = ListBoxZip->count() - 1; i >= 0; --i)
        if (ListBoxZip->item(i)->isSelected())
            delete ListBoxZip->takeItem(i);
    UpdateHorizontalExtent();
}

void TFormAddArch::ButtonDellAllClick() {
    if (ListBoxZip->count() == 0)
        return;
    if (platform::MessageDlg("Supprimer tous les fichiers ?", platform::MsgType::Confirmation,
                             platform::mbYes | platform::mbCancel) != platform::ModalResult::Yes)
        return;
    // clear removes every line, whatever is selected.
    ListBoxZip->clear();
    UpdateHorizontalExtent();
}

// --- selection-list files ---

std::optional<std::string> TFormAddArch::AskListFile(platform::ui::FileDialogRequest::Kind kind,
                                                     const std::string& title) const {
    platform::ui::FileDialogRequest request;
    request.kind = kind;
    request.title = title;
    request.filter = kListFilter;
    request.defaultExt = autobackup::kSelectionListExt;
    // The dialog opens in the folder of the selection lists, next to the program's data.
    request.initialDir = ListsFolder();
    // As the main window's open dialog: a missing list is reported by the reading.
    request.mustExist = false;
    return platform::ui::FileDialogs().Run(request);
}

void TFormAddArch::ButtonLoadListClick() {
    const std::optional<std::string> chosen =
        AskListFile(platform::ui::FileDialogRequest::Kind::Open, "Ouvrir une sélection");
    if (!chosen)
        return;

    // The list is emptied before the read, so a failed read leaves it empty, not with its old
    // lines.
    ListBoxZip->clear();
    std::string text;
    // As lists are written: one another user could have put there reads as missing.
    if (const int err = platform::ReadFileForRewrite(*chosen, text)) {
        // The extent is recomputed before the error box, so the emptied list scrolls correctly
        // behind it.
        UpdateHorizontalExtent();
        platform::ui::ShowErrorBox(
            platform::ui::FromBytes(platform::FileOpenError(*chosen, err).what()));
        return;
    }
    // Every line, empty or repeated, is a line of the list.
    InsertSorted(platform::SplitTextLines(text));
    UpdateHorizontalExtent();
}

void TFormAddArch::ButtonSaveListClick() {
    const std::optional<std::string> chosen =
        AskListFile(platform::ui::FileDialogRequest::Kind::Save, "Sauver une sélection");
    if (!chosen)
        return;

    std::error_code ec;
    // A failed existence check counts as no file, and then nothing asks before the write.
    if (std::filesystem::exists(*chosen, ec) && !ConfirmReplace(*chosen))
        return;
    // The whole text is written as one replacement; a nonzero error code is shown as a
    // file-creation error.
    if (const int err = platform::ReplaceFileWhole(*chosen, platform::JoinTextLines(Lines())))
        platform::ui::ShowErrorBox(
            platform::ui::FromBytes(platform::FileCreateError(*chosen, err).what()));
}

void TFormAddArch::SupprimerdSelections1Click() {
    DellScriptExecute(m_exeDir, m_listPicture, this);
}

void TFormAddArch::PopupListBoxZipPopup() {
    const bool hasLines = ListBoxZip->count() > 0;
    // Supprimer needs a selection; clearing and saving need at least one line; loading and
    // removing scripts are always offered.
    Supprimer1->setEnabled(!ListBoxZip->selectedItems().isEmpty());
    Supprimertout1->setEnabled(hasLines);
    Sauverlescript1->setEnabled(hasLines);
    Ouvrirunscript1->setEnabled(true);
    SupprimerdSelections1->setEnabled(true);
}

void TFormAddArch::ListBoxZipDrawItem(QPainter& painter, int index, const QRect& rect,
                                      bool selected) const {
    // The whole row is filled first: grey when selected, white otherwise.
    painter.fillRect(rect, selected ? QColor(0xC0, 0xC0, 0xC0) : QColor(Qt::white));
    if (const QListWidgetItem* item = ListBoxZip->item(index)) {
        painter.setPen(Qt::black);
        painter.setFont(ListBoxZip->font());
        // The text starts 21 pixels in, leaving room for the 16-pixel picture drawn at 2.
        const QRect textRect(rect.left() + 21, rect.top() + 1, rect.width() - 21,
                             rect.height() - 1);
        painter.drawText(textRect,
                         Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine | Qt::TextDontClip,
                         item->text());
    }
    // The picture is centred vertically in the row and drawn even when the row has no item.
    painter.drawPixmap(rect.left() + 2, rect.top() + (rect.height() - kPictureSize) / 2,
                       m_entryPicture.pixmap(kPictureSize, kPictureSize));
}

void TFormAddArch::ButtonHelpClick() {
    // Without a help callback the button does nothing.
    if (m_help)
        m_help("addfile.htm");
}

// --- the add command ---

void AddFileExecute(const EngineContext& host, TFormAddArch& form,
                    const AddSelectionLines& addLines) {
    const std::string archive = host.Session.ArchiveFile();
    // Without an open archive the command does nothing and the dialog never opens.
    if (archive.empty())
        return;
    // CleanUp runs on every return and also when addLines throws: it resets the cursor and closes
    // the wait box if it is shown.
    struct CleanUp {
        const EngineContext& host;
        ~CleanUp() {
            host.Report.SetBusyCursor(false);
            if (host.Report.WaitShown())
                host.Report.CloseWait();
        }
    } cleanUp{host};

    // The tree starts at the archive's folder when the archive's path has one.
    if (const std::string folder = platform::ExtractFilePath(archive); !folder.empty())
        form.dirtree1->SetDirectory(folder);
    if (form.exec() != QDialog::Accepted)
        return;
    const std::vector<std::string> lines = form.Lines();
    // An accepted dialog with no lines is reported and adds nothing.
    if (lines.empty()) {
        platform::MessageDlg("Aucun fichiers à ajouter", platform::MsgType::Custom, platform::mbOK);
        return;
    }
    host.Report.ShowWait("Ajout de fichiers.");
    host.Report.SetBusyCursor(true);
    // The list is marked changed only after addLines returns normally.
    addLines(lines);
    host.Session.SetListChanged(true);
}
