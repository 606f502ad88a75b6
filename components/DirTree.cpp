/*
 * A QTreeWidget of mounted drives and their folders, filled on demand. Each drive or folder is a
 * TDirNode, and an unread node that has subfolders gets a single placeholder child; expanding the
 * node lists the folder through ReadChildren and probes the new children for subfolders in timed
 * batches. Selection changes pass through Change, which stays silent while m_changeLock is below
 * zero, checks the drive's volume serial, records the last folder per drive and calls OnChange.
 * Mount changes from TMountWatcher reach DeviceChange, which adds or removes drive nodes or
 * refreshes a drive whose volume changed. Owner handlers filter, list, decorate and receive drops
 * along the way.
 */
#include "components/DirTree.h"

#include "components/DirPaths.h"
#include "components/MountWatcher.h"
#include "components/SambaShares.h"
#include "platform/Errors.h"
#include "platform/FileAttr.h"
#include "platform/FileSys.h"
#include "platform/Mounts.h"
#include "platform/ui/Desktop.h"
#include "platform/ui/Guarded.h"
#include "platform/ui/ShellInfo.h"
#include "platform/ui/Text.h"
#include "platform/XdgDirs.h"

#include <QApplication>
#include <QCollator>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <climits>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace dirpaths;
using platform::ui::FromFileName;

namespace {

// Children probed for subfolders at once when a node expands; the rest follow between
// events, so that a folder with thousands of subfolders does not freeze the window.
constexpr int kProbeBatch = 200;

// Runs the callable when the scope ends, including by exception, so that items taken out of the
// tree are freed even if a handler throws.
template <typename F> class ScopeExit {
public:
    explicit ScopeExit(F f) : m_f(std::move(f)) {}
    ~ScopeExit() { m_f(); }
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;

private:
    F m_f;
};

// Turns painting off for a bulk change and then restores the earlier setting, so nested uses keep
// painting off until the outermost one ends.
class UpdatesSuspended {
public:
    explicit UpdatesSuspended(QWidget* w) : m_w(w), m_was(w->updatesEnabled()) {
        w->setUpdatesEnabled(false);
    }
    ~UpdatesSuspended() { m_w->setUpdatesEnabled(m_was); }

private:
    QWidget* m_w;
    bool m_was;
};

std::string currentFolder() {
    char buf[PATH_MAX];
    // Empty when the working directory cannot be read.
    return ::getcwd(buf, sizeof buf) ? std::string(buf) : std::string();
}

// A mount point without its trailing "/", as messages and labels show it.
std::string mountPointOf(const std::string& root) {
    // For example, "/media/usb/" gives "/media/usb", while "/" is kept as it is.
    return root.size() > 1 ? root.substr(0, root.size() - 1) : root;
}

// Only the directory and hidden bits matter to the tree; the entry's type spares a stat
// per name except for links, which count as the folder they lead to.
int attributesOf(const std::string& folder, const dirent& d) {
    const std::string name = d.d_name;
    bool isDir = d.d_type == DT_DIR;
    // DT_UNKNOWN comes from file systems that leave d_type unfilled. It and links cost one stat,
    // which follows the link, and a broken link counts as no folder.
    if (d.d_type == DT_LNK || d.d_type == DT_UNKNOWN) {
        struct stat st {};
        isDir = ::stat((folder + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    int attr = 0;
    if (isDir)
        attr |= platform::faDirectory;
    // A name starting with a dot counts as hidden, but "." is too short and ".." is excluded, so
    // neither gets the bit.
    if (name.size() > 1 && name[0] == '.' && name != "..")
        attr |= platform::faHidden;
    return attr;
}

bool admitsType(TDriveTypes types, platform::DriveType type) {
    switch (type) {
    case platform::DriveType::Unknown:
        return types.Contains(drtUnknown);
    case platform::DriveType::NoRootDir:
        // A mount with no root folder is never filtered out by type.
        return true;
    case platform::DriveType::Removable:
        return types.Contains(drtRemovable);
    case platform::DriveType::Fixed:
        return types.Contains(drtFixed);
    case platform::DriveType::Remote:
        return types.Contains(drtRemote);
    case platform::DriveType::CDRom:
        return types.Contains(drtCDRom);
    case platform::DriveType::RamDisk:
        return types.Contains(drtRamDisk);
    }
    return true;
}

std::vector<std::string> localFiles(const QMimeData* mime) {
    std::vector<std::string> files;
    if (!mime)
        return files;
    for (const QUrl& url : mime->urls())
        if (url.isLocalFile())
            files.push_back(platform::ui::ToFileName(url.toLocalFile()));
    return files;
}

QString driveIconName(platform::DriveType type) {
    switch (type) {
    case platform::DriveType::Removable:
        return QStringLiteral("drive-removable-media");
    case platform::DriveType::Remote:
        return QStringLiteral("folder-remote");
    case platform::DriveType::CDRom:
        return QStringLiteral("drive-optical");
    default:
        return QStringLiteral("drive-harddisk");
    }
}

QPixmap withOverlay(QPixmap pixmap, int overlay) {
    // Only overlay 0, the share overlay, is painted; any other value returns the pixmap untouched.
    if (overlay != 0 || pixmap.isNull())
        return pixmap;
    // Sizes are in device-independent pixels: a 64-pixel map at ratio 2 gives 32, so the emblem
    // covers the 16 by 16 lower-left quarter.
    const QSize size = pixmap.size() / pixmap.devicePixelRatio();
    const QSize emblem = size / 2;
    QPainter p(&pixmap);
    const QIcon shared = QIcon::fromTheme(QStringLiteral("emblem-shared"));
    const QRect at(QPoint(0, size.height() - emblem.height()), emblem);
    // Without a themed emblem, a filled circle is painted in the same corner.
    if (!shared.isNull()) {
        shared.paint(&p, at);
    } else {
        p.setRenderHint(QPainter::Antialiasing);
        p.setBrush(QColor(0x35, 0x84, 0xE4));
        p.setPen(Qt::white);
        p.drawEllipse(at.adjusted(0, 0, -1, -1));
    }
    return pixmap;
}

} // namespace

TDirTree::TDirTree(QWidget* parent) : QTreeWidget(parent) {
    setColumnCount(1);
    setHeaderHidden(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSortingEnabled(false);
    setUniformRowHeights(true);

    // Any plain folder shows the ordinary folder icon; the shared list has no open variant,
    // so the open look is drawn from the theme for that one index.
    m_closedFolderIcon = platform::ui::IconIndexOf(platform::TempPath());
    m_openFolderIcon = m_closedFolderIcon;

    // The working directory at construction is what Loaded selects first. It is also recorded as
    // the last path of its drive, so LastPath returns it for that drive before any selection is
    // made.
    const std::string cwd = currentFolder();
    m_initialDirectory = cwd;
    if (!cwd.empty()) {
        const std::string mount = platform::MountPointOf(cwd);
        if (!mount.empty())
            m_lastPaths[AddDelimiter(mount)] = AddDelimiter(cwd);
    }

    // Every selection change goes through Change, which may refresh the drive or stay silent while
    // changes are locked.
    platform::ui::ConnectGuarded(
        this, &QTreeWidget::currentItemChanged, this,
        [this](QTreeWidgetItem* current, QTreeWidgetItem*) { Change(TDirNode::From(current)); });
    platform::ui::ConnectGuarded(this, &QTreeWidget::itemExpanded, this, &TDirTree::NodeExpanded);

    // A zero-interval single shot runs one queued probe batch after pending events; see
    // RunPendingProbes.
    m_probeTimer = new QTimer(this);
    m_probeTimer->setSingleShot(true);
    m_probeTimer->setInterval(0);
    platform::ui::ConnectGuarded(m_probeTimer, &QTimer::timeout, this, &TDirTree::RunPendingProbes);

    m_watcher = new TMountWatcher(this);
    platform::ui::ConnectGuarded(m_watcher, &TMountWatcher::Changed, this, &TDirTree::DeviceChange);
}

TDirTree::~TDirTree() {
    // The owner may be half destroyed already: no handler is called from here on.
    m_destroying = true;
    m_changeLock = 0;
    // Connections from this tree to itself are dropped, so removing the current item during
    // ClearNodes does not reach Change through currentItemChanged.
    disconnect(this, nullptr, this, nullptr);
    OnDeleteItem = nullptr;
    OnChange = nullptr;
    ClearNodes();
}

// ---------------------------------------------------------------- properties

void TDirTree::SetDirTypes(TDirTypes value) {
    if (value == m_dirTypes)
        return;
    m_dirTypes = value;
    // Before the first load there is nothing to redo. After it, the whole tree is rebuilt and the
    // folder is reselected by Reload.
    if (m_loaded)
        Reload();
}

void TDirTree::SetGoBelowRecycleBin(bool value) {
    if (value == m_goBelowRecycleBin)
        return;
    m_goBelowRecycleBin = value;
    if (m_loaded)
        Reload();
}

void TDirTree::SetDriveTypes(TDriveTypes value) {
    if (value == m_driveTypes)
        return;
    m_driveTypes = value;
    // Only the drive list is reconciled; folders already read under the kept drives stay as they
    // are.
    if (m_loaded)
        RefreshDrives();
}

void TDirTree::SetShowShareOverlay(bool value) {
    if (value == m_showShareOverlay)
        return;
    m_showShareOverlay = value;
    if (topLevelItemCount() == 0)
        return;
    if (value) {
        UpdateShareOverlays();
        return;
    }
    // Switching off visits every item, read or not, placeholders included, and clears its overlay.
    QTreeWidgetItemIterator it(this);
    for (; *it; ++it)
        if (TDirNode* node = TDirNode::From(*it))
            node->SetOverlayIndex(-1);
}

void TDirTree::SetAcceptDropFiles(bool value) {
    m_acceptDropFiles = value;
    setAcceptDrops(value);
    // Drops land on the viewport, so it must accept them as well as the widget.
    viewport()->setAcceptDrops(value);
}

const std::vector<QIcon>& TDirTree::SystemImages() const {
    return platform::ui::SystemImageList();
}

// ---------------------------------------------------------------- node helpers

std::string TDirTree::GetNodePath(const QTreeWidgetItem* node) {
    const TDirNode* n = TDirNode::From(node);
    return n && n->Entry() ? n->Entry()->Path : std::string();
}

bool TDirTree::HasDirEntry(const QTreeWidgetItem* node) {
    const TDirNode* n = TDirNode::From(node);
    return n && n->Entry();
}

bool TDirTree::IsNodeRead(const QTreeWidgetItem* node) {
    const TDirNode* n = TDirNode::From(node);
    return n && n->Entry() && n->Entry()->IsRead;
}

TDirNode* TDirTree::RootOf(TDirNode* node) const {
    while (node && node->ParentNode())
        node = node->ParentNode();
    return node;
}

TDirNode* TDirTree::DriveNode(const std::string& root) const {
    for (int i = 0; i < topLevelItemCount(); ++i) {
        TDirNode* node = RootNode(i);
        // Among the nodes in the tree only placeholders lack an entry, and a placeholder is always
        // an only child, so reaching one ends the scan.
        if (!HasDirEntry(node))
            break;
        if (node->Entry()->Path == root)
            return node;
    }
    return nullptr;
}

// Drives nest here (a mount inside "/"): a path belongs to the deepest drive shown that holds it.
TDirNode* TDirTree::LongestRoot(const std::string& path) const {
    // Matches drive paths as prefixes. With "/" and "/media/usb/" shown, "/media/usb/docs/"
    // matches both, and the longer "/media/usb/" wins.
    TDirNode* best = nullptr;
    for (int i = 0; i < topLevelItemCount(); ++i) {
        TDirNode* node = RootNode(i);
        if (!HasDirEntry(node))
            break;
        const std::string& root = node->Entry()->Path;
        if (path.compare(0, root.size(), root) == 0 &&
            (!best || root.size() > best->Entry()->Path.size()))
            best = node;
    }
    return best;
}

TDirNode* TDirTree::FindChild(TDirNode* parent, const std::string& path) const {
    for (int i = 0; i < parent->childCount(); ++i) {
        TDirNode* child = parent->ChildNode(i);
        if (!HasDirEntry(child))
            break;
        if (child->Entry()->Path == path)
            return child;
    }
    return nullptr;
}

void TDirTree::AddPlaceholder(TDirNode* node) {
    node->addChild(new TDirNode());
}

// Children are released before their parent. The entry goes before OnDeleteItem is called, so the
// handler sees a node without an entry.
void TDirTree::ReleaseSubtree(TDirNode* node) {
    for (int i = 0; i < node->childCount(); ++i)
        if (TDirNode* child = node->ChildNode(i))
            ReleaseSubtree(child);
    node->ReleaseEntry();
    if (node == m_dropTarget)
        m_dropTarget = nullptr;
    if (OnDeleteItem && !m_destroying)
        OnDeleteItem(this, node);
}

void TDirTree::DeleteChildren(TDirNode* node) {
    if (node->childCount() == 0)
        return;
    // Detached first, so the tree no longer shows them while they are released; the ScopeExit
    // frees them even if OnDeleteItem throws.
    const QList<QTreeWidgetItem*> children = node->takeChildren();
    ScopeExit free([&] { qDeleteAll(children); });
    for (QTreeWidgetItem* child : children)
        if (TDirNode* n = TDirNode::From(child))
            ReleaseSubtree(n);
}

void TDirTree::DeleteNode(TDirNode* node) {
    if (QTreeWidgetItem* parent = node->parent())
        parent->removeChild(node);
    else
        takeTopLevelItem(indexOfTopLevelItem(node));
    ScopeExit free([&] { delete node; });
    ReleaseSubtree(node);
}

void TDirTree::ClearNodes() {
    // The lock keeps the selection changes caused by the removal quiet. UnlockChange then reports
    // the resulting selection once, if no outer lock remains.
    LockChange();
    {
        UpdatesSuspended suspended(this);
        m_pendingProbes.clear();
        m_dropTarget = nullptr;
        QList<QTreeWidgetItem*> roots;
        // Taken from the end, so the list is reversed; it is walked backwards to release the
        // drives in their shown order.
        while (topLevelItemCount() > 0)
            roots.append(takeTopLevelItem(topLevelItemCount() - 1));
        ScopeExit free([&] { qDeleteAll(roots); });
        for (auto it = roots.rbegin(); it != roots.rend(); ++it)
            if (TDirNode* n = TDirNode::From(*it))
                ReleaseSubtree(n);
    }
    UnlockChange();
}

// ---------------------------------------------------------------- drives

std::vector<platform::MountEntry> TDirTree::MountEntries() const {
    return platform::MountTable::Current().Entries();
}

std::map<std::string, TDirTree::DriveInfo> TDirTree::ReadMountTable() {
    const std::string uid = std::to_string(::getuid());
    m_trashFolders.clear();
    // Trash folders are collected for every mount, including those refused by type, plus the Trash
    // folder of the user's data home, so BelowTrash covers them all.
    if (const std::string data = platform::DataHome(); !data.empty())
        m_trashFolders.push_back(data + "Trash/");
    std::map<std::string, DriveInfo> drives;
    for (const platform::MountEntry& e : MountEntries()) {
        const std::string root = AddDelimiter(e.mountPoint);
        m_trashFolders.push_back(root + ".Trash/");
        m_trashFolders.push_back(root + ".Trash-" + uid + "/");
        // Files mounted over files (a container's /etc/hosts) are no drives.
        if (!admitsType(m_driveTypes, e.type) || !platform::DirectoryExists(root))
            continue;
        // Keyed by the path with a trailing "/", so the map holds drives in path order, "/" before
        // "/media/usb/".
        drives[root] = DriveInfo{e.device, static_cast<int>(e.type)};
    }
    return drives;
}

int TDirTree::DriveTypeOf(const std::string& root) const {
    const auto it = m_drives.find(root);
    // A path that is not in the table counts as Unknown.
    return it == m_drives.end() ? static_cast<int>(platform::DriveType::Unknown) : it->second.type;
}

std::int64_t TDirTree::ReadVolumeSerial(const std::string& root) const {
    return platform::VolumeSerial(mountPointOf(root));
}

std::int64_t TDirTree::StoredVolumeSerial(const std::string& root) const {
    const auto it = m_volumeSerials.find(root);
    return it == m_volumeSerials.end() ? 0 : it->second;
}

std::string TDirTree::LastPath(const std::string& root) const {
    const auto it = m_lastPaths.find(root);
    return it == m_lastPaths.end() ? root : it->second;
}

std::string TDirTree::DriveLabel(const std::string& root) {
    const std::int64_t serial = ReadVolumeSerial(root);
    const std::string mount = mountPointOf(root);
    std::string text;
    // -1 means the serial could not be read, and the label then shows only the mount point in
    // parentheses.
    if (serial != -1) {
        const auto it = m_drives.find(root);
        const std::string label =
            it == m_drives.end() ? std::string() : platform::VolumeLabel(it->second.device);
        text = label + " (" + mount + ")";
    } else {
        text = "(" + mount + ")";
    }
    const int type = DriveTypeOf(root);
    // Removable and remote drives show only their last name, so "/media/usb/" becomes "usb".
    if (type == static_cast<int>(platform::DriveType::Removable) ||
        type == static_cast<int>(platform::DriveType::Remote))
        text = LastComponent(root);
    // The serial stored here is what Change and CheckVolumes compare against later.
    m_volumeSerials[root] = serial;
    return text;
}

TDirNode* TDirTree::AddDriveNode(const std::string& root, void* data, int index) {
    auto* node = new TDirNode(TDirEntry{root, false, data});
    node->m_driveType = DriveTypeOf(root);
    insertTopLevelItem(index, node);
    if (DriveTypeOf(root) == static_cast<int>(platform::DriveType::Removable)) {
        node->setText(0, FromFileName(LastComponent(root)));
        // A mount always has its medium here, so its serial is read at once: left at 0, the
        // first selection below the drive would take it for a new volume and discard the
        // folder just selected.
        m_volumeSerials[root] = ReadVolumeSerial(root);
    } else {
        node->setText(0, FromFileName(DriveLabel(root)));
    }
    FinishNode(node);
    return node;
}

void TDirTree::AddDriveChildren(TDirNode* node) {
    // With fast load every drive just gets a placeholder, and nothing is listed until it expands.
    if (m_fastLoad) {
        AddPlaceholder(node);
        return;
    }
    switch (static_cast<platform::DriveType>(DriveTypeOf(node->Entry()->Path))) {
    case platform::DriveType::Unknown:
    case platform::DriveType::NoRootDir:
    case platform::DriveType::Removable:
    case platform::DriveType::CDRom:
        // Never touched at start: the medium may be slow to answer.
        AddPlaceholder(node);
        break;
    default:
        // Other drives are listed now, but only up to their first accepted subfolder, to decide
        // whether they show an expand button.
        CheckHasSubDirs(node);
        break;
    }
}

void TDirTree::ReadDrives() {
    m_loaded = true;
    // The lock keeps selection changes during the rebuild silent. m_rebuilding makes DeviceChange
    // wait while processEvents runs below.
    --m_changeLock;
    m_rebuilding = true;
    platform::ui::BusyCursorScope wait;
    UpdatesSuspended suspended(this);
    ScopeExit done([this] {
        ++m_changeLock;
        m_rebuilding = false;
    });
    ClearNodes();
    // Lets pending non-input events run after the clear; a mount change that arrives now is
    // postponed through m_rebuilding.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);

    m_drives = ReadMountTable();
    m_driveMask.clear();
    for (const auto& drive : m_drives)
        m_driveMask.insert(drive.first);
    for (const auto& [root, info] : m_drives) {
        if (!AcceptDir(root))
            continue; // refused, but still one of the drives the tree stands for
        AddDriveChildren(AddDriveNode(root, nullptr, topLevelItemCount()));
    }
    if (QTreeWidgetItem* current = currentItem())
        scrollToItem(current);
}

bool TDirTree::RefreshDrives() {
    bool changed = false;
    --m_changeLock;
    {
        UpdatesSuspended suspended(this);
        ScopeExit unlock([this] { ++m_changeLock; });
        std::map<std::string, DriveInfo> drives = ReadMountTable();
        // Drives gone from the table lose their nodes. A refused drive has no node and so counts
        // as no change.
        for (const std::string& root : m_driveMask) {
            if (drives.count(root))
                continue;
            if (TDirNode* node = DriveNode(root)) {
                DeleteNode(node);
                changed = true;
            }
        }
        m_drives = drives;
        for (const auto& drive : m_drives) {
            const std::string& root = drive.first;
            if (m_driveMask.count(root))
                continue;
            // Each new drive goes before the first shown drive whose path sorts after its own,
            // keeping the path order that ReadDrives gave.
            int index = 0;
            while (index < topLevelItemCount() && HasDirEntry(topLevelItem(index)) &&
                   GetNodePath(topLevelItem(index)) < root)
                ++index;
            AddDriveChildren(AddDriveNode(root, nullptr, index));
            changed = true;
        }
        m_driveMask.clear();
        for (const auto& drive : m_drives)
            m_driveMask.insert(drive.first);
    }
    viewport()->repaint();
    // Reported after the lock is released; inside DeviceChange the outer lock still keeps it
    // silent.
    if (changed)
        Change(Selected());
    return changed;
}

void TDirTree::CheckVolumes() {
    // Walked backwards through the path order, so "/media/usb/" is checked before "/"; at most one
    // drive, the first changed one that has a node, is refreshed per call.
    for (auto it = m_driveMask.rbegin(); it != m_driveMask.rend(); ++it) {
        const std::string& root = *it;
        const std::int64_t serial = ReadVolumeSerial(root);
        if (serial == StoredVolumeSerial(root))
            continue;
        // A drive without node (refused by OnAddDir) is passed over, so that the check
        // reaches the drives below it.
        TDirNode* node = DriveNode(root);
        if (!node)
            continue;
        RefreshNode(node);
        node->setText(0, FromFileName(DriveLabel(root)));
        // A drive with a readable serial keeps an expand button, so its new medium can be read on
        // demand.
        if (serial != -1 && node->childCount() == 0)
            AddPlaceholder(node);
        return;
    }
}

void TDirTree::DeviceChange() {
    if (!m_loaded || m_destroying)
        return;
    // ReadDrives lets events run. A change that arrives then is retried from the event loop once
    // the rebuild is over.
    if (m_rebuilding) {
        QTimer::singleShot(0, this, platform::ui::Guarded(this, &TDirTree::DeviceChange));
        return;
    }
    // Held so that RefreshDrives stays silent; the one report is the Change below.
    --m_changeLock;
    {
        ScopeExit unlock([this] { ++m_changeLock; });
        if (!RefreshDrives())
            CheckVolumes();
    }
    Change(Selected());
}

// ---------------------------------------------------------------- folders

bool TDirTree::BelowTrash(const std::string& path) const {
    return std::any_of(m_trashFolders.begin(), m_trashFolders.end(),
                       [&](const std::string& trash) { return IsBelow(path, trash); });
}

bool TDirTree::AcceptDir(const std::string& path) {
    // Trash folders themselves stay listed; only what lies strictly below them is left out unless
    // asked for.
    if (!m_goBelowRecycleBin && BelowTrash(path))
        return false;
    bool doAdd = true;
    if (OnAddDir)
        OnAddDir(this, path, doAdd);
    return doAdd;
}

bool TDirTree::MatchDirTypes(int attr) const {
    // dtAll admits everything. Otherwise each of the hidden, system and archive bits that is set
    // must be admitted, and a folder with none of them needs dtNormal: with only dtHidden, a
    // hidden folder passes and a plain one does not.
    if (m_dirTypes.Contains(dtAll))
        return true;
    const bool hidden = attr & platform::faHidden;
    const bool system = attr & platform::faSysFile;
    const bool archive = attr & platform::faArchive;
    if ((hidden && !m_dirTypes.Contains(dtHidden)) || (system && !m_dirTypes.Contains(dtSystem)) ||
        (archive && !m_dirTypes.Contains(dtArchive)))
        return false;
    return m_dirTypes.Contains(dtNormal) || hidden || system || archive;
}

void TDirTree::ListFolder(TDirNode* node, bool writeBackData,
                          const std::function<bool(const TDirRec&)>& take) {
    TDirEntry* entry = node->Entry();
    const std::string path = entry->Path;
    // True while the listing goes on.
    auto consider = [&](const TDirRec& rec) {
        // Files, nameless entries and the dot entries are skipped without ending the listing.
        if (!(rec.Attr & platform::faDirectory) || rec.Name.empty() || rec.Name == "." ||
            rec.Name == "..")
            return true;
        if (!AcceptDir(path + rec.Name + "/") || !MatchDirTypes(rec.Attr))
            return true;
        // The caller's take decides whether to go on; returning false ends the listing early.
        return take(rec);
    };
    TDirRec rec;
    if (OnFindDir) {
        for (bool first = true;; first = false) {
            rec.Data = entry->Data;
            // Any result but 0 ends the listing without taking that record. Since the default is
            // kNoMoreEntries, a handler that leaves result unset gives no entry.
            int result = kNoMoreEntries;
            OnFindDir(this, path, rec, result, first);
            // With writeBackData, the handler's Data after each call replaces the node's own and
            // is handed back to it on the next call.
            if (writeBackData)
                entry->Data = rec.Data;
            if (result != 0 || !consider(rec))
                break;
        }
    } else if (DIR* dir = ::opendir(path.c_str())) {
        // Bound to the record, so the directory is closed when the record drops the handle.
        rec.FindHandle =
            std::shared_ptr<void>(dir, [](void* d) { ::closedir(static_cast<DIR*>(d)); });
        while (const dirent* d = ::readdir(dir)) {
            rec.Name = d->d_name;
            rec.Attr = attributesOf(path, *d);
            rec.Data = nullptr;
            if (!consider(rec))
                break;
        }
    }
    // Drops the handle, closing the tree's own directory or running a handler's deleter, also when
    // take ended the loop early.
    rec.FindHandle.reset();
}

void TDirTree::ReadChildren(TDirNode* node) {
    // Placeholders and nodes already read are left alone, so expanding a read node again lists
    // nothing.
    if (!HasDirEntry(node) || IsNodeRead(node))
        return;
    // Marked read before listing, so a folder that yields nothing still counts as read and is not
    // listed again on the next expansion.
    DeleteChildren(node);
    node->Entry()->IsRead = true;

    struct Kept {
        std::string name;
        QString shown;
        void* data;
    };
    std::vector<Kept> kept;
    ListFolder(node, false, [&](const TDirRec& rec) {
        kept.push_back({rec.Name, FromFileName(rec.Name), rec.Data});
        return true;
    });
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Sorted case-insensitively by the shown name; the stable sort keeps the listing's order for
    // names that compare equal.
    std::stable_sort(kept.begin(), kept.end(), [&](const Kept& a, const Kept& b) {
        return collator.compare(a.shown, b.shown) < 0;
    });

    const std::string base = node->Entry()->Path;
    QList<QTreeWidgetItem*> children;
    children.reserve(static_cast<qsizetype>(kept.size()));
    for (const Kept& k : kept) {
        auto* child = new TDirNode(TDirEntry{base + k.name + "/", false, k.data});
        child->setText(0, k.shown);
        children.append(child);
    }
    // One insertion for all: a big folder fills in one step.
    node->addChildren(children);
    // Overlays and icons are set only after insertion, because icon resolution needs the node
    // inside the tree.
    for (QTreeWidgetItem* child : children) {
        auto* n = static_cast<TDirNode*>(child);
        if (m_showShareOverlay)
            UpdateShareOverlay(n);
        FinishNode(n);
    }
}

void TDirTree::FinishNode(TDirNode* node) {
    if (!OnGetIcon)
        return; // icons are resolved when first shown
    // With OnGetIcon the shell's indexes are filled in now, so the handler sees them and can
    // replace them.
    node->ResolveIcons();
    OnGetIcon(this, node);
}

void TDirTree::CheckHasSubDirs(TDirNode* node) {
    // A node that has children already shows its expand button.
    if (!HasDirEntry(node) || IsNodeRead(node) || node->childCount() > 0)
        return;
    bool found = false;
    // The first accepted subfolder stops the listing; one is enough for the placeholder.
    ListFolder(node, static_cast<bool>(OnFindDir), [&](const TDirRec&) {
        found = true;
        return false;
    });
    if (found)
        AddPlaceholder(node);
}

void TDirTree::CheckChildren(TDirNode* node) {
    if (HasDirEntry(node))
        ProbeChildren(node, 0);
}

void TDirTree::ProbeChildren(TDirNode* node, int from) {
    const int count = node->childCount();
    // With 450 children, 0 to 199 are probed now, and 200 to 399 and then 400 to 449 on later
    // timer ticks.
    const int end = std::min(count, from + kProbeBatch);
    for (int i = from; i < end; ++i)
        CheckHasSubDirs(node->ChildNode(i));
    if (end < count) {
        // A persistent index, since the node may be deleted before the timer fires;
        // RunPendingProbes then finds it invalid and skips it.
        m_pendingProbes.emplace_back(QPersistentModelIndex(indexFromItem(node)), end);
        m_probeTimer->start();
    }
}

void TDirTree::RunPendingProbes() {
    if (m_pendingProbes.empty())
        return;
    // One queued batch runs per tick, oldest first, so the window handles events between batches.
    const auto [index, from] = m_pendingProbes.front();
    m_pendingProbes.pop_front();
    if (index.isValid())
        if (TDirNode* node = TDirNode::From(itemFromIndex(index)))
            ProbeChildren(node, from);
    if (!m_pendingProbes.empty())
        m_probeTimer->start();
}

void TDirTree::RefreshNode(TDirNode* node) {
    if (!node)
        return;
    // Collapsed first: an expanded node would show its new placeholder as an empty row.
    if (node->isExpanded()) {
        // While m_collapsing is set, NodeExpanded ignores expansion signals.
        m_collapsing = true;
        ScopeExit reset([this] { m_collapsing = false; });
        collapseItem(node);
    }
    DeleteChildren(node);
    if (!node->Entry())
        return;
    // Marked unread and probed again, so the node gets a placeholder only if it still has an
    // accepted subfolder.
    node->Entry()->IsRead = false;
    CheckHasSubDirs(node);
}

void TDirTree::NodeExpanded(QTreeWidgetItem* item) {
    TDirNode* node = TDirNode::From(item);
    if (m_collapsing || !node)
        return;
    {
        platform::ui::BusyCursorScope wait;
        ReadChildren(node);
        CheckChildren(node);
    }
    // OnExpanding is asked after the children are read. A refusal collapses the node again but
    // keeps what was read.
    bool allow = true;
    if (OnExpanding)
        OnExpanding(this, node, allow);
    if (!allow) {
        m_collapsing = true;
        ScopeExit reset([this] { m_collapsing = false; });
        collapseItem(item);
    }
}

// ---------------------------------------------------------------- selection

void TDirTree::Loaded() {
    m_loaded = true;
    // m_readOnStart decides whether the drives are read here or left to a later ReadDrives or
    // Reload.
    if (m_readOnStart)
        ReadDrives();
    const std::string initial = m_initialDirectory;
    // The folder current at construction is preferred; if it no longer exists, the folder current
    // now is used.
    if (!initial.empty() && platform::DirectoryExists(initial)) {
        SetDirectory(initial);
    } else if (const std::string cwd = currentFolder(); !cwd.empty()) {
        SetDirectory(cwd);
    }
}

std::string TDirTree::CurrentDriveRoot() const {
    const std::string mount = platform::MountPointOf(currentFolder());
    // Falls back to "/" when the current folder's mount cannot be found.
    return mount.empty() ? std::string("/") : AddDelimiter(mount);
}

void TDirTree::SetDirectory(const std::string& path) {
    if (path.empty())
        throw platform::Error("Invalid Path Name");
    // "?" is what GetDirectory returns without a selection, so passing it back changes nothing.
    if (path == "?")
        return;
    std::string p = AddDelimiter(path);
    // A path that does not exist selects the current folder's drive instead.
    if (!PathExists(p))
        p = CurrentDriveRoot();
    const int n = CountDelimiters(p);
    platform::ui::BusyCursorScope wait;
    UpdatesSuspended suspended(this);

    TDirNode* node = LongestRoot(p);
    // When no shown drive holds the path, nothing is selected.
    if (!node)
        return;
    ReadChildren(node);
    // Each step adds one "/". For "/media/usb/docs/a/" under "/media/usb/", i runs 4 and 5, giving
    // "/media/usb/docs/" and then the full path, and each node is read so its children can be
    // matched.
    for (int i = CountDelimiters(node->Entry()->Path) + 1; i <= n; ++i) {
        node = FindChild(node, PathPrefix(p, i));
        if (!node)
            return; // the nodes read on the way stay read
        ReadChildren(node);
    }
    scrollToItem(node);
    // Setting the current item emits currentItemChanged, so Change reports the folder unless
    // changes are locked.
    setCurrentItem(node);
}

std::string TDirTree::GetDirectory() const {
    const QTreeWidgetItem* current = currentItem();
    return current ? GetNodePath(current) : std::string("?");
}

TDirNode* TDirTree::FindNode(const std::string& path) const {
    const std::string p = AddDelimiter(path);
    const int n = CountDelimiters(p);
    // An empty path gives null. Unlike SetDirectory this reads nothing, so a folder whose parent
    // is unread is not found.
    if (n == 0)
        return nullptr;
    TDirNode* node = LongestRoot(p);
    if (!node)
        return nullptr;
    for (int i = CountDelimiters(node->Entry()->Path) + 1; i <= n && node; ++i)
        node = FindChild(node, PathPrefix(p, i));
    return node;
}

void TDirTree::Reload() {
    // The selected folder survives the rebuild when it still exists; otherwise the fall-backs
    // below try its drive, then a drive's last path.
    const std::string d = GetDirectory();
    ReadDrives();
    if (!d.empty())
        SetDirectory(d);
    if (topLevelItemCount() == 0)
        return;
    if (!Selected())
        if (TDirNode* root = LongestRoot(d))
            SetDirectory(root->Entry()->Path);
    if (Selected())
        return;
    try {
        TDirNode* r = RootNode(0);
        // Moves past each drive whose first child is unread, a placeholder included, while a later
        // drive exists; the last drive is kept whatever its children are.
        while (r && r->childCount() > 0 && !IsNodeRead(r->child(0)) &&
               RootNode(indexOfTopLevelItem(r) + 1))
            r = RootNode(indexOfTopLevelItem(r) + 1);
        if (!HasDirEntry(r))
            return;
        // LastPath gives the drive itself when no folder was recorded for it.
        const std::string last = LastPath(r->Entry()->Path);
        SetDirectory(last);
        if (GetDirectory() != last) {
            // Selected quietly: the one report is the Change below.
            LockChange();
            setCurrentItem(r);
            ++m_changeLock;
            Change(r);
        }
    } catch (...) {
        // A fall-back that fails leaves the tree as it is.
    }
}

void TDirTree::LockChange() {
    --m_changeLock;
}

void TDirTree::UnlockChange() {
    // Clamped so that an extra unlock cannot leave the count positive; the selection is reported
    // only when the last lock is released.
    if (++m_changeLock > 0)
        m_changeLock = 0;
    if (m_changeLock == 0)
        Change(Selected());
}

void TDirTree::Change(TDirNode* node) {
    // Silent during destruction and while any lock is held.
    if (m_destroying || m_changeLock != 0)
        return;
    if (HasDirEntry(node)) {
        TDirNode* root = RootOf(node);
        const std::string drive = root->Entry()->Path;
        const std::int64_t serial = ReadVolumeSerial(drive);
        // Compared with the serial that DriveLabel or AddDriveNode last stored for the drive; an
        // unreadable -1 is stored too, so it counts only when it changes.
        if (serial != StoredVolumeSerial(drive)) {
            // A new volume in the drive: what was read below it is stale.
            node = root;
            // Held while refreshing, so the selection moving to the root does not report a second
            // time through the signal.
            --m_changeLock;
            ScopeExit unlock([this] { ++m_changeLock; });
            RefreshNode(root);
            root->setText(0, FromFileName(DriveLabel(drive)));
            if (serial != -1 && root->childCount() == 0)
                AddPlaceholder(root);
            // The selection went with the children: the drive is what is reported now.
            if (Selected() != root)
                setCurrentItem(root);
        }
    }
    if (HasDirEntry(node))
        m_lastPaths[RootOf(node)->Entry()->Path] = node->Entry()->Path;
    if (OnChange)
        OnChange(this, node);
}

void TDirTree::Click() {
    TDirNode* node = Selected();
    if (!HasDirEntry(node))
        return;
    const std::string drive = RootOf(node)->Entry()->Path;
    // A click on an unchanged volume goes to OnClick. On a changed one it is treated as a
    // selection change, which refreshes the drive.
    if (ReadVolumeSerial(drive) == StoredVolumeSerial(drive)) {
        if (OnClick)
            OnClick(this);
    } else {
        Change(node);
    }
}

void TDirTree::mouseReleaseEvent(QMouseEvent* event) {
    // Base handling runs first, so Click runs after the selection has moved.
    QTreeWidget::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton)
        Click();
}

void TDirTree::showEvent(QShowEvent* event) {
    // The first show does the loading, once.
    if (!m_loaded)
        Loaded();
    QTreeWidget::showEvent(event);
}

// ---------------------------------------------------------------- share overlay

void TDirTree::UpdateShareOverlay(TDirNode* node) {
    node->SetOverlayIndex(TSambaShares::IsShared(node->Entry()->Path) ? 0 : -1);
}

void TDirTree::UpdateShareOverlays() {
    std::function<void(TDirNode*)> walk = [&](TDirNode* node) {
        UpdateShareOverlay(node);
        // Only read nodes are descended; unread ones hold at most a placeholder.
        if (!IsNodeRead(node))
            return;
        for (int i = 0; i < node->childCount(); ++i)
            if (HasDirEntry(node->child(i)))
                walk(node->ChildNode(i));
    };
    for (int i = 0; i < topLevelItemCount(); ++i)
        if (HasDirEntry(topLevelItem(i)))
            walk(RootNode(i));
}

// ---------------------------------------------------------------- icons

void TDirTree::ResolveNodeIcons(TDirNode* node) {
    const int icon = platform::ui::IconIndexOf(node->Entry()->Path);
    node->m_imageIndex = icon;
    // m_shellImage remembers the shell's index, so TDirNode can tell when a handler has changed
    // it.
    node->m_shellImage = icon;
    // The shell gives no open icons of its own: only the ordinary folder opens.
    node->m_selectedIndex = icon == m_closedFolderIcon ? m_openFolderIcon : icon;
}

QIcon TDirTree::NodeIcon(int image, int selected, int overlay, int driveType) const {
    // Cached per combination of indexes, overlay and drive type, so each distinct look is built
    // once.
    const auto key = std::make_tuple(image, selected, overlay, driveType);
    if (const auto it = m_iconCache.find(key); it != m_iconCache.end())
        return it->second;
    const std::vector<QIcon>& list = SystemImages();
    auto iconAt = [&](int i) {
        return i >= 0 && i < static_cast<int>(list.size()) ? list[i] : QIcon();
    };
    QIcon normal = iconAt(image);
    QIcon open = iconAt(selected);
    // Drives take the theme's picture for their type, falling back to the shell's, in both states.
    if (driveType >= 0) {
        normal =
            QIcon::fromTheme(driveIconName(static_cast<platform::DriveType>(driveType)), normal);
        open = normal;
    } else if (selected == m_openFolderIcon) {
        open = QIcon::fromTheme(QStringLiteral("folder-open"), open);
    }
    QIcon icon;
    // Without an overlay, drives and icons whose two states share one index are used as they are.
    // Everything else is built from 16 and 32 pixel maps for the Normal and Selected modes, with
    // the emblem painted on when overlay is 0.
    if (overlay < 0 && (driveType >= 0 || (selected == image && selected != m_openFolderIcon))) {
        icon = normal;
    } else {
        for (const int size : {16, 32}) {
            icon.addPixmap(withOverlay(normal.pixmap(size), overlay), QIcon::Normal);
            icon.addPixmap(withOverlay(open.pixmap(size), overlay), QIcon::Selected);
        }
    }
    m_iconCache.emplace(key, icon);
    return icon;
}

// ---------------------------------------------------------------- drops

void TDirTree::dragEnterEvent(QDragEnterEvent* event) {
    if (m_acceptDropFiles && !localFiles(event->mimeData()).empty()) {
        event->acceptProposedAction();
        return;
    }
    QTreeWidget::dragEnterEvent(event);
}

void TDirTree::dragMoveEvent(QDragMoveEvent* event) {
    if (m_acceptDropFiles && !localFiles(event->mimeData()).empty()) {
        // The highlighted row follows the pointer, and the move is accepted only over a node.
        m_dropTarget = TDirNode::From(itemAt(event->position().toPoint()));
        viewport()->update();
        event->setAccepted(m_dropTarget != nullptr);
        return;
    }
    QTreeWidget::dragMoveEvent(event);
}

void TDirTree::dragLeaveEvent(QDragLeaveEvent* event) {
    if (m_dropTarget) {
        m_dropTarget = nullptr;
        viewport()->update();
    }
    QTreeWidget::dragLeaveEvent(event);
}

void TDirTree::dropEvent(QDropEvent* event) {
    if (!m_acceptDropFiles || !event->mimeData() || !event->mimeData()->hasUrls()) {
        QTreeWidget::dropEvent(event);
        return;
    }
    const QPoint at = event->position().toPoint();
    // A drop outside the visible rows hits no node and is ignored.
    m_dropTarget = viewport()->rect().contains(at) ? TDirNode::From(itemAt(at)) : nullptr;
    // The highlight is cleared after OnDropFiles returns or throws.
    ScopeExit clear([this] {
        m_dropTarget = nullptr;
        viewport()->update();
    });
    if (!m_dropTarget) {
        event->ignore();
        return;
    }
    // The files are kept in m_droppedFiles and passed to OnDropFiles with the point and the keys
    // held.
    m_droppedFiles = localFiles(event->mimeData());
    event->acceptProposedAction();
    if (OnDropFiles)
        OnDropFiles(this, at.x(), at.y(), GetDropDir(), m_droppedFiles, event->modifiers());
}

void TDirTree::drawRow(QPainter* painter, const QStyleOptionViewItem& option,
                       const QModelIndex& index) const {
    // The drop target is drawn as if it were selected.
    if (m_dropTarget && itemFromIndex(index) == m_dropTarget) {
        QStyleOptionViewItem highlighted(option);
        highlighted.state |= QStyle::State_Selected;
        QTreeWidget::drawRow(painter, highlighted, index);
        return;
    }
    QTreeWidget::drawRow(painter, option, index);
}
