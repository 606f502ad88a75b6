#include "archiver/window/Main.h"

#include "archiver/dialogs/AddArch.h"
#include "archiver/dialogs/DellSelect.h"
#include "archiver/dialogs/Export.h"
#include "archiver/dialogs/Narvo.h"
#include "archiver/dialogs/Options.h"
#include "archiver/dialogs/Print.h"
#include "archiver/dialogs/Progress.h"
#include "archiver/dialogs/Prompts.h"
#include "archiver/dialogs/Restaure.h"
#include "archiver/dialogs/Runs.h"
#include "archiver/dialogs/searcharch.h"
#include "archiver/dialogs/SelfExtractor.h"
#include "archiver/dialogs/ViewFile.h"
#include "archiver/dialogs/Wait.h"
#include "archiver/window/About.h"
#include "archiver/window/ActionList.h"
#include "archiver/window/Bitmap.h"
#include "archiver/window/ListingModel.h"
#include "autobackup/Journal.h"
#include "autobackup/OrlimetSettings.h"
#include "autobackup/ProgramNames.h"
#include "autobackup/ScriptFolder.h"
#include "engine/ArchiveFormat.h"
#include "engine/UtilArchive.h"
#include "engine/UtilFile.h"
#include "platform/Errors.h"
#include "platform/FileStream.h"
#include "platform/FileSys.h"
#include "platform/ui/Desktop.h"
#include "platform/ui/DialogParts.h"
#include "platform/ui/ErrorBox.h"
#include "platform/ui/Guarded.h"
#include "platform/ui/PictureLoader.h"
#include "platform/ui/Text.h"
#include "session/AutomaticSave.h"
#include "session/VandrelSettings.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QFrame>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QScreen>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>
#include <QWindow>

#include <sys/stat.h>

#include <algorithm>
#include <exception>
#include <functional>
#include <optional>
#include <utility>

using platform::ui::FromBytes;
using platform::ui::FromFileName;
using platform::ui::ToBytes;

namespace {

static_assert(VandrelSettings::ColumnCount == ListingModel::ColumnCount);
// The status line's panels: the archive's totals, the selection summary.
constexpr int kStatusWidths[] = {180, 195};

// Each button runs its command and shows the command's hint.
struct ToolButtonDef {
    QToolButton* TMainVandrel2002::*Field;
    const char* Name;
    CommandId Command;
    int X;
    const char* Picture;
};

const ToolButtonDef kToolButtons[] = {
    {&TMainVandrel2002::SpeedBNew, "SpeedBNew", CommandId::New_Arch, 12, "ImageNew"},
    {&TMainVandrel2002::SpeedBOpen, "SpeedBOpen", CommandId::Open_Arch, 47, "ImageOpen"},
    {&TMainVandrel2002::SpeedBArchive, "SpeedBArchive", CommandId::Archiver, 94, "ImageArch"},
    {&TMainVandrel2002::SpeedBExtractor, "SpeedBExtractor", CommandId::SelfExtractor, 129,
     "ImageSelf"},
    {&TMainVandrel2002::SpeedBPlus, "SpeedBPlus", CommandId::AddFile, 176, "ImageAdd"},
    {&TMainVandrel2002::SpeedBRestaure, "SpeedBRestaure", CommandId::Restaure, 211, "ImageExtract"},
    {&TMainVandrel2002::SpeedBMoins, "SpeedBMoins", CommandId::DellFile_Arch, 246, "ImageDell"},
    {&TMainVandrel2002::SpeedBSearchArch, "SpeedBSearchArch", CommandId::SearchFile_Arch, 293,
     "ImageSearch"},
    {&TMainVandrel2002::ToolB_Voir, "ToolB_Voir", CommandId::Voir_FichierArch, 328, "ImageEcran"},
};

QFrame* ToolbarLine(QWidget* parent, int x, QFrame::Shadow shadow) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::VLine);
    line->setFrameShadow(shadow);
    line->setGeometry(x, 3, 2, 35);
    return line;
}

// A state picture from the theme, tinted so that the four states read apart at a glance.
QIcon StatePicture(const char* theme, QColor colour, int state) {
    QPixmap pix(16, 16);
    pix.fill(Qt::transparent);
    const QIcon icon = QIcon::fromTheme(QString::fromLatin1(theme));
    QPainter p(&pix);
    p.setRenderHint(QPainter::Antialiasing);
    if (!icon.isNull()) {
        p.drawPixmap(0, 0, icon.pixmap(16, 16));
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(pix.rect(), colour);
        return QIcon(pix);
    }
    p.setPen(QPen(colour.darker(140), 1.0));
    p.setBrush(colour);
    p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
    p.setPen(QPen(Qt::white, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    switch (state) {
    case TListingRow::Archived:
        p.drawPolyline(QPolygonF({QPointF(4.5, 8), QPointF(7, 10.5), QPointF(11.5, 5.5)}));
        break;
    case TListingRow::Modified:
        p.drawLine(QPointF(8, 4), QPointF(8, 8.5));
        p.drawPoint(QPointF(8, 11.5));
        break;
    case TListingRow::Missing:
        p.drawLine(QPointF(5, 5), QPointF(11, 11));
        p.drawLine(QPointF(11, 5), QPointF(5, 11));
        break;
    default:
        p.drawLine(QPointF(8, 4.5), QPointF(8, 11.5));
        p.drawLine(QPointF(4.5, 8), QPointF(11.5, 8));
        break;
    }
    return QIcon(pix);
}

bool IsFirstKeyReceiver(QObject* watched, QWidget* window) {
    QWidget* focus = QApplication::focusWidget();
    if (focus && focus->window() == window)
        return watched == focus;
    return watched == window;
}

// Hands the geometry events of a window on the screen to a handler, before the window takes
// them; the window's own geometry and frame are already up to date then.
class WindowGeometryWatch : public QObject {
public:
    WindowGeometryWatch(QWindow* window, std::function<void(QEvent::Type)> handler)
        : QObject(window), m_handler(std::move(handler)) {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        switch (event->type()) {
        case QEvent::Expose:
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Hide:
            m_handler(event->type());
            break;
        default:
            break;
        }
        return false;
    }

private:
    std::function<void(QEvent::Type)> m_handler;
};

} // namespace

TMainVandrel2002::TMainVandrel2002(const std::string& exeDir, QWidget* parent)
    : QMainWindow(parent),
      m_session(exeDir.empty() ? platform::ui::ToFileName(QCoreApplication::applicationDirPath())
                               : exeDir),
      m_collator(QLocale()) {
    setObjectName(QStringLiteral("MainVandrel2002"));
    m_collator.setCaseSensitivity(Qt::CaseInsensitive);
    m_session.SetFollowsArchiveFile(true);
    OpenD1.mustExist = false;
    m_gzip1.CompressionLevel = 6;
    m_gzip1.CompressionType = TCompressionType::Standard;
    m_gzip1.GzipHeader = THeader{};
    m_gzip1.ProgressStep = 11;
    m_gzip1.OnProgress = [this](TGzip& sender) { Gzip1Progress(m_formProgress, sender); };
    m_listing.AddObserver(this);

    BuildLayout();
    // The field shows the session's comment; what the user types goes back to it. The field
    // holds at most 80 characters of valid text: the session takes back what it shows.
    m_session.OnCommentChanged = [this](const std::string& text) {
        EditComment->setText(FromBytes(text));
    };
    connect(EditComment, &QLineEdit::textChanged, this,
            [this](const QString& text) { m_session.SetCommentText(ToBytes(text)); });
    BuildMenus();
    BindCommands();
    qApp->installEventFilter(this);
    FormCreate();
}

TMainVandrel2002::~TMainVandrel2002() {
    qApp->removeEventFilter(this);
    FormDestroy();
    m_session.OnCommentChanged = nullptr;
    // The model and the dialogs look at the listing and at this window: they go first.
    ListViewFile->setModel(nullptr);
    delete ListingView;
    ListingView = nullptr;
    delete m_formProgress;
    delete m_formRestaure;
    delete m_formWait;
    m_listing.RemoveObserver(this);
    // The geometry watch calls into this window, whose own part is gone once QWidget's destructor
    // hides it: the watch goes first.
    if (QWindow* window = windowHandle()) {
        const QObjectList children = window->children();
        for (QObject* child : children)
            if (dynamic_cast<WindowGeometryWatch*>(child))
                delete child;
    }
}

// --- Creation and settings ---

void TMainVandrel2002::FormCreate() {
    const std::string systemTemp = GetWindowsTempPath();
    const VandrelSettings settings = LoadVandrelSettings(VandrelCfgPath(m_exeDir), systemTemp);
    m_settingsRead = true;
    m_session.SetTempDir(settings.temporary.empty() ||
                                 !platform::DirectoryExists(settings.temporary)
                             ? systemTemp
                             : settings.temporary);

    HelpPresent = platform::FileExists(m_exeDir + "Help/index.htm");
    ::mkdir(autobackup::ScriptFolder(m_exeDir).c_str(), 0777);

    const int width = settings.WidthSize;
    const int height = settings.HeightSize;
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QSize screenSize = screen ? screen->size() : QSize();
    if (width < screenSize.width() && height < screenSize.height()) {
        resize(width, height);
        m_savedOuterSize = QSize(width, height);
    } else {
        setWindowState(windowState() | Qt::WindowMaximized);
    }

    setWindowTitle(QStringLiteral("Vandrel"));

    for (int i = 0; i < ListingModel::ColumnCount; ++i)
        ListViewFile->header()->resizeSection(i, settings.A_Col[i]);
    SortColumn = static_cast<std::uint8_t>(settings.Tri & 0xFF);
    m_session.SetDateComment(settings.DateComment);

    setAcceptDrops(true);

    // Exactly the extensions the picture loader can read, in the order it registers them.
    ImageExtensions = platform::ui::ImageExtensions();

    try {
        HighColor = GetColorDepth() > 8;
    } catch (...) {
        HighColor = false;
    }
}

void TMainVandrel2002::FormDestroy() {
    if (!m_settingsRead)
        return;
    m_settingsRead = false;
    try {
        QSize outer = m_outerSize.isValid() ? m_outerSize : frameGeometry().size();
        if (windowState() & Qt::WindowMaximized) {
            // Written as the whole screen, so that the next start is maximized again.
            if (const QScreen* screen = QGuiApplication::primaryScreen())
                outer = outer.expandedTo(screen->size());
        }
        VandrelSettings settings;
        settings.WidthSize = outer.width();
        settings.HeightSize = outer.height();
        settings.temporary = m_session.TempDir();
        for (int i = 0; i < ListingModel::ColumnCount; ++i)
            settings.A_Col[i] = ListViewFile->header()->sectionSize(i);
        settings.Tri = SortColumn;
        settings.DateComment = m_session.DateComment();
        SaveVandrelSettings(VandrelCfgPath(m_exeDir), settings);
    } catch (...) {
        platform::ui::ShowErrorBox(std::current_exception());
    }
    ImageExtensions.clear();
}

// --- Layout ---

void TMainVandrel2002::BuildLayout() {
    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("ClientArea"));
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    BuildToolbar();
    PanelIcone->setParent(central);
    layout->addWidget(PanelIcone);

    ListViewFile = new QTreeView(central);
    ListViewFile->setObjectName(QStringLiteral("ListViewFile"));
    ListViewFile->setRootIsDecorated(false);
    ListViewFile->setItemsExpandable(false);
    ListViewFile->setUniformRowHeights(true);
    ListViewFile->setAllColumnsShowFocus(true);
    ListViewFile->setSelectionMode(QAbstractItemView::ExtendedSelection);
    ListViewFile->setSelectionBehavior(QAbstractItemView::SelectRows);
    ListViewFile->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListViewFile->setSortingEnabled(false);
    ListViewFile->setFrameShape(QFrame::NoFrame);
    ListViewFile->setContextMenuPolicy(Qt::CustomContextMenu);
    ListViewFile->setIconSize(QSize(16, 16));
    // The selection stays as visible as with the focus.
    QPalette pal = ListViewFile->palette();
    pal.setColor(QPalette::Inactive, QPalette::Highlight,
                 pal.color(QPalette::Active, QPalette::Highlight));
    pal.setColor(QPalette::Inactive, QPalette::HighlightedText,
                 pal.color(QPalette::Active, QPalette::HighlightedText));
    ListViewFile->setPalette(pal);

    ListingView = new ListingModel(m_listing, this);
    BuildStatePictures();
    ListViewFile->setModel(ListingView);
    ListingView->BindSelection(ListViewFile->selectionModel());
    QHeaderView* header = ListViewFile->header();
    header->setSectionsClickable(false);
    header->setSectionsMovable(false);
    header->setSortIndicatorShown(false);
    header->setStretchLastSection(false);
    header->setSectionResizeMode(QHeaderView::Interactive);
    const VandrelSettings defaults;
    for (int i = 0; i < ListingModel::ColumnCount; ++i)
        header->resizeSection(i, defaults.A_Col[i]);
    ListViewFile->viewport()->installEventFilter(this);
    layout->addWidget(ListViewFile, 1);
    setCentralWidget(central);

    StatusLine = new QStatusBar(this);
    StatusLine->setObjectName(QStringLiteral("StatusLine"));
    StatusLine->setSizeGripEnabled(true);
    for (const int width : kStatusWidths) {
        auto* panel = new QLabel(StatusLine);
        panel->setObjectName(QStringLiteral("StatusPanel%1").arg(m_panels.size()));
        panel->setFixedWidth(width);
        panel->setFrameShape(QFrame::StyledPanel);
        panel->setFrameShadow(QFrame::Sunken);
        StatusLine->addWidget(panel);
        m_panels.append(panel);
    }
    setStatusBar(StatusLine);
}

void TMainVandrel2002::BuildToolbar() {
    PanelIcone = new QFrame(this);
    PanelIcone->setObjectName(QStringLiteral("PanelIcone"));
    PanelIcone->setFixedHeight(41);
    PanelIcone->installEventFilter(this);

    ToolbarLine(PanelIcone, 5, QFrame::Raised);
    ToolbarLine(PanelIcone, 8, QFrame::Raised);
    for (const int x : {87, 169, 286, 368})
        ToolbarLine(PanelIcone, x, QFrame::Sunken);

    for (const ToolButtonDef& def : kToolButtons) {
        QToolButton* button = platform::ui::MakeFlatButton(PanelIcone, def.Name);
        button->setGeometry(def.X, 3, 35, 35);
        button->setToolTip(QString::fromUtf8(CommandDef(def.Command).Hint));
        this->*def.Field = button;
        const CommandId command = def.Command;
        // The same road as the command's menu entries, but for the enabling rules.
        connect(button, &QToolButton::clicked, this, [this, command] { RunCommand(command); });
    }

    LabelComment = new QLabel(QStringLiteral("Commentaire"), PanelIcone);
    LabelComment->setObjectName(QStringLiteral("Label1"));
    QFont small = LabelComment->font();
    small.setPixelSize(11);
    LabelComment->setFont(small);
    LabelComment->setGeometry(372, 2, 200, 13);

    EditComment = new QLineEdit(PanelIcone);
    EditComment->setObjectName(QStringLiteral("EditComment"));
    EditComment->setMaxLength(80);
    EditComment->setGeometry(372, 16, 200, 21);
    EditComment->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(EditComment, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        QMenu* menu = CommentMenu();
        menu->exec(EditComment->mapToGlobal(at));
        delete menu;
    });
}

void TMainVandrel2002::BuildStatePictures() {
    ImageList1[TListingRow::Archived] =
        StatePicture("emblem-default-symbolic", QColor(0x2e, 0x8b, 0x57), TListingRow::Archived);
    ImageList1[TListingRow::Modified] =
        StatePicture("document-edit-symbolic", QColor(0xd9, 0x7a, 0x00), TListingRow::Modified);
    ImageList1[TListingRow::Missing] =
        StatePicture("action-unavailable-symbolic", QColor(0xc0, 0x28, 0x28), TListingRow::Missing);
    ImageList1[TListingRow::New] =
        StatePicture("star-new-symbolic", QColor(0x1f, 0x5f, 0xbf), TListingRow::New);
    ImageList1[4] = QIcon::fromTheme(QStringLiteral("folder"));
    ImageList1[7] = QIcon::fromTheme(QStringLiteral("text-x-generic"));
    ListingView->SetStatePictures({ImageList1[0], ImageList1[1], ImageList1[2], ImageList1[3]});
}

void TMainVandrel2002::SetToolbarGlyphs() {
    TFormBitmap& store = FormBitmap();
    const int size = HighColor ? 32 : 16;
    for (const ToolButtonDef& def : kToolButtons) {
        QToolButton* button = this->*def.Field;
        QString name = QString::fromLatin1(def.Picture);
        if (HighColor)
            name += QLatin1Char('C');
        button->setIcon(QIcon(store.Picture(name)));
        button->setIconSize(QSize(size, size));
        // Margin between picture and edge: 1 pixel for the large pictures, 6 for the small.
        const int margin = HighColor ? 1 : 6;
        button->setStyleSheet(QStringLiteral("QToolButton { padding: %1px; }").arg(margin));
    }
}

void TMainVandrel2002::FormResize() {
    const int width = PanelIcone->width() - 376;
    // A toolbar too narrow for the field leaves it out rather than squeezed to nothing.
    EditComment->setVisible(width > 0);
    LabelComment->setVisible(width > 0);
    if (width > 0)
        EditComment->setGeometry(372, 16, width, 21);
}

void TMainVandrel2002::SysColorsChanged() {
    try {
        HighColor = GetColorDepth() > 8;
    } catch (...) {
        HighColor = false;
    }
}

void TMainVandrel2002::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    FormResize();
}

void TMainVandrel2002::changeEvent(QEvent* event) {
    if (event->type() == QEvent::ApplicationPaletteChange)
        SysColorsChanged();
    QMainWindow::changeEvent(event);
}

void TMainVandrel2002::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (m_shown)
        return;
    m_shown = true;
    ApplySavedOuterSize();
}

void TMainVandrel2002::ApplySavedOuterSize() {
    QWindow* window = windowHandle();
    if (!window)
        return;
    // Under X11 the frame is only known once the window manager has framed the window, after
    // the first show; until then the window holds the saved size as its inner size.
    m_outerSize = m_savedOuterSize;
    m_awaitingFrame = m_savedOuterSize.isValid() &&
                      !(windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen));
    new WindowGeometryWatch(
        window, [this, window](QEvent::Type type) { WindowGeometryEvent(*window, type); });
    WindowGeometryEvent(*window, QEvent::None);
}

void TMainVandrel2002::WindowGeometryEvent(QWindow& window, QEvent::Type type) {
    if (m_awaitingFrame) {
        if (window.frameMargins().isNull()) {
            // Mapped without a frame: the inner size is the outer one.
            if (type == QEvent::Expose && window.isExposed())
                m_awaitingFrame = false;
            return;
        }
        if (m_frameResizeQueued)
            return;
        m_frameResizeQueued = true;
        // Out of the event at hand, which the window has not taken in yet.
        QTimer::singleShot(0, this, [this] {
            m_awaitingFrame = false;
            QWindow* shown = windowHandle();
            if (shown && !(windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)))
                resize(m_savedOuterSize.shrunkBy(shown->frameMargins()));
        });
        return;
    }
    if (type == QEvent::Hide || (type != QEvent::None && window.isVisible()))
        m_outerSize = window.frameGeometry().size();
}

// --- Forms made at start ---

void TMainVandrel2002::CreateStartupForms() {
    FormBitmap();
    FormRestaure();
    FormProgress();
    FormAddArch();
    FormWait();
}

TFormAddArch& TMainVandrel2002::FormAddArch() {
    if (!m_formAddArch) {
        m_formAddArch = new TFormAddArch(m_exeDir, ImageList1[4], ImageList1[7], this);
        m_formAddArch->SetHelpHandler([this](const std::string& page) { ShowHelpTopic(page); });
    }
    return *m_formAddArch;
}

TFormBitmap& TMainVandrel2002::FormBitmap() {
    if (!m_formBitmap)
        m_formBitmap = std::make_unique<TFormBitmap>();
    return *m_formBitmap;
}

TFormRestaure& TMainVandrel2002::FormRestaure() {
    if (!m_formRestaure) {
        m_formRestaure = new TFormRestaure(m_session, this);
        m_formRestaure->SetHelpHandler([this](const std::string& page) { ShowHelpTopic(page); });
    }
    return *m_formRestaure;
}

TFormProgress& TMainVandrel2002::FormProgress() {
    if (!m_formProgress)
        m_formProgress = new TFormProgress(Context(), this);
    return *m_formProgress;
}

TFormWait& TMainVandrel2002::FormWait() {
    if (!m_formWait)
        m_formWait = new TFormWait(this);
    return *m_formWait;
}

// --- EngineReport and EngineAsk ---

void TMainVandrel2002::SetStatusText(const std::string& text) {
    SetStatusPanelText(0, FromBytes(text));
}

void TMainVandrel2002::SetCaption(const std::string& text) {
    setWindowTitle(FromBytes(text));
}

void TMainVandrel2002::SetCommandEnabled(EngineCommand command, bool enabled) {
    switch (command) {
    case EngineCommand::Archiver:
        SetCommandFlag(CommandId::Archiver, enabled);
        break;
    case EngineCommand::Restaure:
        SetCommandFlag(CommandId::Restaure, enabled);
        break;
    case EngineCommand::SelfExtractor:
        SetCommandFlag(CommandId::SelfExtractor, enabled);
        break;
    }
}

int TMainVandrel2002::ListViewFileCompare(const TListingRow& a, const TListingRow& b) {
    // Any key but the folder sorts by name, as a hand-edited Tri cannot mean anything else.
    const bool byFolder = SortColumn == 2;
    auto text = [byFolder](const TListingRow& row) -> const std::string& {
        return byFolder ? row.Folder : row.Caption;
    };
    // Folded first: the collator of the C locale would tell the cases apart.
    auto folded = [&](const TListingRow& row) { return FromBytes(text(row)).toCaseFolded(); };
    if (!m_sorting)
        return m_collator.compare(folded(a), folded(b));
    // One sort compares each row many times: its collation key is made once.
    auto key = [&](const TListingRow& row) -> const QCollatorSortKey& {
        auto it = m_sortKeys.find(&row);
        if (it == m_sortKeys.end())
            it = m_sortKeys.emplace(&row, m_collator.sortKey(folded(row))).first;
        return it->second;
    };
    const QCollatorSortKey& ka = key(a);
    const QCollatorSortKey& kb = key(b);
    return ka.compare(kb);
}

void TMainVandrel2002::AboutToSort() {
    m_sortKeys.clear();
    m_sorting = true;
}

void TMainVandrel2002::Sorted() {
    m_sorting = false;
    m_sortKeys.clear();
}

void TMainVandrel2002::ListViewFileClick(void*) {
    SetStatusPanelText(1, FromBytes(SelectionSummary(m_listing)));
}

void TMainVandrel2002::SetBusyCursor(bool busy) {
    platform::ui::SetBusyCursor(busy);
}

void TMainVandrel2002::ProcessMessages() {
    // Runs call this for every file; a pass of the event loop costs more than a small file, and
    // sixty passes a second keep the window and its stop button as quick as the eye can tell.
    if (!m_pumpClock.isValid())
        m_pumpClock.start();
    const qint64 now = m_pumpClock.elapsed();
    if (m_lastPump >= 0 && now - m_lastPump < 16)
        return;
    m_lastPump = now;
    platform::ui::ProcessMessages();
}

platform::ModalResult TMainVandrel2002::MessageBox(platform::MsgType type, unsigned buttons,
                                                   const std::string& text) {
    return platform::MessageDlg(text, type, buttons);
}

void TMainVandrel2002::ShowWait(const std::string& label) {
    TFormWait& wait = FormWait();
    wait.LabelWait->setText(FromBytes(label));
    wait.show();
    wait.Update();
}

bool TMainVandrel2002::WaitShown() const {
    return m_formWait && m_formWait->Shown();
}

void TMainVandrel2002::CloseWait() {
    if (m_formWait)
        m_formWait->Close();
}

void TMainVandrel2002::SetProgressPosition(int position) {
    FormProgress().SetProgressPosition(position);
}

int TMainVandrel2002::ProgressPosition() const {
    return m_formProgress ? m_formProgress->ProgressPosition() : 0;
}

int TMainVandrel2002::ProgressMax() const {
    return m_formProgress ? m_formProgress->ProgressMax() : 0;
}

void TMainVandrel2002::SetLabelFile(const std::string& text) {
    FormProgress().SetLabelFile(text);
}

void TMainVandrel2002::SetLabelPath(const std::string& text) {
    FormProgress().SetLabelPath(text);
}

bool TMainVandrel2002::RecupeFileChecked() const {
    return m_formProgress && m_formProgress->RecupeFileChecked();
}

QString TMainVandrel2002::StatusPanelText(int panel) const {
    return panel >= 0 && panel < m_panels.size() ? m_panels[panel]->text() : QString();
}

void TMainVandrel2002::SetStatusPanelText(int panel, const QString& text) {
    if (panel < 0 || panel >= m_panels.size())
        return;
    QLabel* label = m_panels[panel];
    label->setText(text);
    // The laid-out width, unless the text needs more: the totals of a large archive are shown
    // whole rather than cut at the panel's edge.
    label->setFixedWidth(qMax(kStatusWidths[panel], label->sizeHint().width()));
}

// --- Keys and mouse ---

bool TMainVandrel2002::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::ShortcutOverride:
        // Sent before each press, to the window and to the widget that takes it; not to the
        // boxes the window shows, whose keys are none of its own.
        if (const auto* widget = qobject_cast<QWidget*>(watched);
            widget ? widget->window() == this : watched == windowHandle())
            ++m_pressesBegun;
        break;
    case QEvent::KeyPress: {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!widget || widget->window() != this || !IsFirstKeyReceiver(watched, this))
            break;
        // A press its receiver leaves goes up to the parents. When its handling opened a box,
        // the focus may not be back when it does, and the window would take it for a new one.
        if (event == m_keyInHand.event && m_keyInHand.press == m_pressesBegun &&
            m_keyInHand.receiver && widget != m_keyInHand.receiver &&
            widget->isAncestorOf(m_keyInHand.receiver))
            break;
        m_keyInHand = {event, widget, m_pressesBegun};
        return FormKeyDown(static_cast<QKeyEvent*>(event));
    }
    case QEvent::Resize:
        if (watched == PanelIcone)
            FormResize();
        break;
    case QEvent::MouseButtonRelease:
        if (watched == ListViewFile->viewport() &&
            static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
            // After the view has taken the click into its selection.
            QTimer::singleShot(0, this,
                               platform::ui::Guarded([this] { ListViewFileClick(ListViewFile); }));
        break;
    case QEvent::MouseButtonDblClick:
        if (watched == ListViewFile->viewport() &&
            static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            QTimer::singleShot(0, this, [this] { RunCommand(CommandId::Voir_FichierArch); });
        }
        break;
    default:
        break;
    }
    return QMainWindow::eventFilter(watched, event);
}

bool TMainVandrel2002::FormKeyDown(QKeyEvent* key) {
    if (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier) {
        AddingActive = false;
        platform::MessageDlg("Opération abandonnée", platform::MsgType::Custom, platform::mbOK);
        // The key goes on to the control that has the focus.
        return false;
    }
    const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
    if (key->key() == Qt::Key_unknown || key->key() == Qt::Key_Control ||
        key->key() == Qt::Key_Shift || key->key() == Qt::Key_Alt || key->key() == Qt::Key_Meta)
        return false;
    return RouteShortcut(QKeySequence(QKeyCombination(mods, static_cast<Qt::Key>(key->key()))));
}

// --- Listing commands ---

void TMainVandrel2002::TrierLaListeClick(int tag) {
    SetBusyCursor(true);
    try {
        SortColumn = static_cast<std::uint8_t>(tag & 0xFF);
        m_listing.AlphaSort([this](const TListingRow& a, const TListingRow& b) {
            return ListViewFileCompare(a, b);
        });
    } catch (...) {
        SetBusyCursor(false);
        throw;
    }
    SetBusyCursor(false);
}

void TMainVandrel2002::SelectAll_ArchExecute() {
    m_listing.SelectAll();
    ListViewFileClick(nullptr);
}

void TMainVandrel2002::SelectNone_ArchExecute() {
    m_listing.SelectNone();
    ListViewFileClick(nullptr);
}

void TMainVandrel2002::InvertSelectExecute() {
    m_listing.InvertSelection();
    ListViewFileClick(nullptr);
}

void TMainVandrel2002::CopyPathExecute() {
    if (m_listing.SelCount() != 1)
        return;
    QGuiApplication::clipboard()->setText(FromFileName(m_listing.Selected()->Folder));
}

// --- Help, about, runs, closing ---

void TMainVandrel2002::ShowHelpTopic(const std::string& page) {
    if (HelpPresent)
        // The opener's verdict comes through the event loop: the window stays alive meanwhile.
        platform::ui::ShellOpenFileAsync(page, m_exeDir + "Help", this);
    else
        platform::MessageDlg("Le fichier d'aide de Vandrel est introuvable",
                             platform::MsgType::Warning, platform::mbOK);
}

void TMainVandrel2002::FileHelpExecute() {
    ShowHelpTopic("index.htm");
}

void TMainVandrel2002::AProposdeExecute() {
    TAPropos box(this);
    box.exec();
}

void TMainVandrel2002::ArchiverExecute() {
    ::ArchiverExecute(Listing(), m_session, FormProgress());
}

void TMainVandrel2002::RestaureExecute() {
    ::RestaureExecute(Listing(), m_session, ListChanged(), FormRestaure(), FormProgress());
}

void TMainVandrel2002::CloseAppliExecute() {
    close();
}

bool TMainVandrel2002::FormShow() {
    SetToolbarGlyphs();
    if (m_parameters.empty())
        return false;
    if (m_parameters.front() == autobackup::UnattendedSwitch) {
        {
            BusyScope busy(*this);
            RunAutomaticSave();
        }
        close();
        return true;
    }
    const std::string path = GetCommandLineText(m_parameters);
    if (platform::FileExists(path) &&
        platform::AsciiUpper(platform::ExtractFileExt(path)) == ".QMZ") {
        BusyScope busy(*this);
        SetArchiveFile(path);
        LoadArchive(Context(), true, this);
    }
    return false;
}

void TMainVandrel2002::closeEvent(QCloseEvent* event) {
    // A second close while the prompt is shown asks nothing.
    if (m_closePrompting) {
        event->ignore();
        return;
    }
    if (Busy() && m_adding > 0) {
        // Asked now, the add held at the file in hand: Annuler leaves it running; Oui and Non
        // stop it at its next file, and the window closes once it has stopped (after the archive
        // command for Oui). The listing the add is changing counts as changed.
        event->ignore();
        if (!m_archiveFile.empty()) {
            m_closePrompting = true;
            platform::ModalResult answer = platform::ModalResult::Cancel;
            try {
                answer = AskArchiveChanges(true);
            } catch (...) {
                m_closePrompting = false;
                throw;
            }
            m_closePrompting = false;
            if (answer != platform::ModalResult::Yes && answer != platform::ModalResult::No)
                return;
            m_closeAnswer = answer;
        }
        m_closePending = true;
        AddingActive = false;
        return;
    }
    if (Busy()) {
        // The operation ends first; the close is asked again then, with its prompt.
        m_closePending = true;
        AddingActive = false;
        event->ignore();
        return;
    }
    bool stay = false;
    // The answer given during an add, or the prompt now.
    const platform::ModalResult given = std::exchange(m_closeAnswer, platform::ModalResult::None);
    if (given != platform::ModalResult::None || (ListChanged() && !m_archiveFile.empty())) {
        // The prompt and the run are an operation too: a second close meanwhile asks nothing.
        BusyScope busy(*this);
        const platform::ModalResult answer =
            given != platform::ModalResult::None ? given : AskArchiveChanges(true);
        if (answer != platform::ModalResult::Yes && answer != platform::ModalResult::No) {
            stay = true;
        } else if (answer == platform::ModalResult::Yes) {
            try {
                ArchiverExecute();
            } catch (...) {
                AddingActive = false;
                setAcceptDrops(false);
                stay = true;
                platform::ui::ShowErrorBox(std::current_exception());
            }
        }
    }
    // What was asked meanwhile is answered by this close.
    m_closePending = false;
    if (stay) {
        event->ignore();
        return;
    }
    // Closing stops a running add loop at its next file.
    AddingActive = false;
    setAcceptDrops(false);
    event->accept();
}

void TMainVandrel2002::RunAutomaticSave() {
    // Until the archive is written, the run has failed: an error that escapes leaves it so.
    m_exitStatus = kAutoSaveFailed;
    m_exitStatus = ::RunAutomaticSave(Context(), AddServices());
}

// --- Commands that arrive with their dialogs ---

void TMainVandrel2002::AddFileExecute() {
    ::AddFileExecute(Context(), FormAddArch(), [this](const std::vector<std::string>& lines) {
        AddOperation adding(*this, true);
        for (const std::string& line : lines) {
            if (!AddingActive)
                break;
            adding.AddLine(line);
        }
        adding.Finish();
    });
}
void TMainVandrel2002::SelfExtractorExecute() {
    // The program is built from the archive as it is on disk: the listing, and the prompt to
    // archive the changes first, must stand for that archive too.
    CheckListedArchive();
    ::SelfExtractorExecute(
        m_session, ExeDir(), SaveDialog1, [this] { return ArchiveFirst(true); },
        [this](bool busy) { SetBusyCursor(busy); });
}
void TMainVandrel2002::Voir_FichierArchExecute() {
    ViewerSettings settings{ImageExtensions, &SaveDialog1, this};
    ::Voir_FichierArchExecute(Context(),
                              [&settings](const std::string& p) { ShowFileInViewer(p, settings); });
}

void TMainVandrel2002::SaveText_ArchExecute() {
    ::SaveText_ArchExecute(Listing(), SaveDialog1, [this](bool busy) { SetBusyCursor(busy); });
}

void TMainVandrel2002::SearchFile_ArchExecute() {
    ::SearchFile_ArchExecute(
        Listing(), m_session, [this](void* sender) { ListViewFileClick(sender); },
        [this](int row) {
            ListingView->Flush();
            ScrollListingToRow(*ListViewFile, row);
        },
        [this](const std::string& page) { ShowHelpTopic(page); }, this);
}

void TMainVandrel2002::Print_ArchExecute() {
    ::Print_ArchExecute(
        Listing(), m_session, ApplicationPrinter(),
        [this](const std::string& page) { ShowHelpTopic(page); }, this);
}

void TMainVandrel2002::Option1Execute() {
    RunOptionsDialog(
        m_session, ExeDir(), DateComment(),
        [this](const std::string& folder) { SetTempDir(folder); },
        [this](bool on) { SetDateComment(on); },
        [this](const std::string& page) { ShowHelpTopic(page); }, this);
}

void TMainVandrel2002::DellScriptExecute() {
    ::DellScriptExecute(ExeDir(), ImageList1[7], this);
}
