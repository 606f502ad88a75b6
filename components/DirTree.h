#pragma once

#include "components/DirEntry.h"
#include "components/DirNode.h"
#include "components/DirRec.h"
#include "components/DirTreeTypes.h"
#include "platform/Mounts.h"

#include <QIcon>
#include <QPersistentModelIndex>
#include <QTreeWidget>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

class TMountWatcher;
class QTimer;

// The folder tree: its root nodes are the drives (the mounted file systems: "/" and every
// mount point), the other nodes folders. A folder is listed the first time its node is
// expanded or a path through it is selected; until then it carries a placeholder child when
// it may hold subfolders. The tree follows the mount table by itself.
//
// Set the properties, then call Loaded(), as a form does once its description is read; a
// tree shown without it loads itself then.
class TDirTree : public QTreeWidget {
    Q_OBJECT

public:
    using TAddFileEvent =
        std::function<void(TDirTree* Sender, const std::string& AFileName, bool& DoAdd)>;
    using TFindDirEvent = std::function<void(TDirTree* Sender, const std::string& APath,
                                             TDirRec& ARec, int& AResult, bool AFirst)>;
    using TDropFilesEvent = std::function<void(
        TDirTree* Sender, int X, int Y, const std::string& aDropDir,
        const std::vector<std::string>& aDropFiles, Qt::KeyboardModifiers Shift)>;
    using TNodeEvent = std::function<void(TDirTree* Sender, TDirNode* Node)>;
    using TExpandingEvent =
        std::function<void(TDirTree* Sender, TDirNode* Node, bool& AllowExpansion)>;
    using TNotifyEvent = std::function<void(TDirTree* Sender)>;

    // What an OnFindDir handler leaves in AResult unless it reports an entry (0).
    static constexpr int kNoMoreEntries = 18;

    explicit TDirTree(QWidget* parent = nullptr);
    ~TDirTree() override;

    // Read the drives when loaded.
    bool ReadOnStart() const { return m_readOnStart; }
    void SetReadOnStart(bool value) { m_readOnStart = value; }
    // Attribute filter of folders; a change re-reads the tree.
    TDirTypes DirTypes() const { return m_dirTypes; }
    void SetDirTypes(TDirTypes value);
    // False: nothing below a trash folder is shown; a change re-reads the tree.
    bool GoBelowRecycleBin() const { return m_goBelowRecycleBin; }
    void SetGoBelowRecycleBin(bool value);
    // True: no drive root is looked into while the drives are read.
    bool FastLoad() const { return m_fastLoad; }
    void SetFastLoad(bool value) { m_fastLoad = value; }
    // Selected once loaded when it names a folder; the current folder at creation.
    const std::string& InitialDirectory() const { return m_initialDirectory; }
    void SetInitialDirectory(const std::string& value) { m_initialDirectory = value; }
    // Drive types shown; a change adds and removes drive nodes.
    TDriveTypes DriveTypes() const { return m_driveTypes; }
    void SetDriveTypes(TDriveTypes value);
    // Folders published by a Samba user share carry overlay 0.
    bool ShowShareOverlay() const { return m_showShareOverlay; }
    void SetShowShareOverlay(bool value);
    // Accept files dropped from the desktop onto a node.
    bool AcceptDropFiles() const { return m_acceptDropFiles; }
    void SetAcceptDropFiles(bool value);

    // Asked for every drive root and folder that passes the trash rule; DoAdd false refuses it.
    TAddFileEvent OnAddDir;
    // Called for every node deleted, once its entry is gone.
    TNodeEvent OnDeleteItem;
    // Called once a new node's icons are set; it may change them.
    TNodeEvent OnGetIcon;
    // When assigned, lists folders in place of the file system, one entry per call.
    TFindDirEvent OnFindDir;
    // Files dropped on a node (X, Y in the tree's client area).
    TDropFilesEvent OnDropFiles;
    // The selection changed (Node may be nullptr).
    TNodeEvent OnChange;
    TNotifyEvent OnClick;
    // Asked after a node has been read on its way to expanding; false keeps it collapsed.
    TExpandingEvent OnExpanding;

    // The shared small icons that node image indexes (and IconIndexOf) number.
    const std::vector<QIcon>& SystemImages() const;
    int OpenFolderIcon() const { return m_openFolderIcon; }
    int ClosedFolderIcon() const { return m_closedFolderIcon; }

    void Loaded();
    // Rebuilds the whole tree from the drives.
    void ReadDrives();
    // Selects the folder's node, reading the nodes on the way. Throws platform::Error
    // "Invalid Path Name" for an empty path; "?" does nothing; a path that does not exist
    // selects the root of the current folder's drive.
    void SetDirectory(const std::string& path);
    // The selected node's path (ending in "/"); "?" when nothing is selected, "" for a
    // placeholder.
    std::string GetDirectory() const;
    // The node of a path among the nodes that exist; nothing is read.
    TDirNode* FindNode(const std::string& path) const;
    // Re-reads the tree and selects a folder again.
    void Reload();
    // Forgets what was read below the node.
    void RefreshNode(TDirNode* node);
    // Brings the drive nodes in line with the mount table; true when one was added or removed.
    bool RefreshDrives();
    // Refreshes the first drive (from the last) whose volume changed.
    void CheckVolumes();
    // What a change of the mount table runs: drives followed, volumes checked, and one
    // selection report.
    void DeviceChange();
    void LockChange();
    void UnlockChange();
    // Removes every node.
    void ClearNodes();

    TDirNode* Selected() const { return TDirNode::From(currentItem()); }
    TDirNode* RootNode(int index) const { return TDirNode::From(topLevelItem(index)); }
    TDirNode* DriveNode(const std::string& root) const;
    // The mount points (ending in "/") of the drives the tree stands for, as last read.
    const std::set<std::string>& DriveMask() const { return m_driveMask; }
    // The last folder selected on a drive; the drive's root until one is.
    std::string LastPath(const std::string& root) const;
    // The volume serial last read for a drive; 0 until it is first read, -1 when unreadable.
    std::int64_t StoredVolumeSerial(const std::string& root) const;

    const std::vector<std::string>& DroppedFiles() const { return m_droppedFiles; }
    TDirNode* DropTarget() const { return m_dropTarget; }
    std::string GetDropDir() const { return GetNodePath(m_dropTarget); }

    static std::string GetNodePath(const QTreeWidgetItem* node);
    static bool HasDirEntry(const QTreeWidgetItem* node);
    static bool IsNodeRead(const QTreeWidgetItem* node);

protected:
    // The mount table's real file systems; a seam for tests.
    virtual std::vector<platform::MountEntry> MountEntries() const;

    // Runs after each change of the selection.
    virtual void Change(TDirNode* node);
    virtual void Click();

    void mouseReleaseEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void drawRow(QPainter* painter, const QStyleOptionViewItem& option,
                 const QModelIndex& index) const override;
    void showEvent(QShowEvent* event) override;

private:
    friend class TDirNode;

    struct DriveInfo {
        std::string device;
        int type = 0; // platform::DriveType
    };

    // The drives of the mount table admitted by DriveTypes; also notes the trash folders.
    std::map<std::string, DriveInfo> ReadMountTable();
    bool AcceptDir(const std::string& path);
    bool MatchDirTypes(int attr) const;
    bool BelowTrash(const std::string& path) const;
    // Lists the node's folder; take() gets each accepted entry and returns false to stop.
    void ListFolder(TDirNode* node, bool writeBackData,
                    const std::function<bool(const TDirRec&)>& take);
    void ReadChildren(TDirNode* node);
    void CheckHasSubDirs(TDirNode* node);
    void CheckChildren(TDirNode* node);
    void ProbeChildren(TDirNode* node, int from);
    void RunPendingProbes();
    TDirNode* AddDriveNode(const std::string& root, void* data, int index);
    void AddDriveChildren(TDirNode* node);
    void FinishNode(TDirNode* node);
    std::string DriveLabel(const std::string& root);
    std::int64_t ReadVolumeSerial(const std::string& root) const;
    int DriveTypeOf(const std::string& root) const;
    TDirNode* RootOf(TDirNode* node) const;
    TDirNode* LongestRoot(const std::string& path) const;
    TDirNode* FindChild(TDirNode* parent, const std::string& path) const;
    void AddPlaceholder(TDirNode* node);
    void DeleteChildren(TDirNode* node);
    void DeleteNode(TDirNode* node);
    void ReleaseSubtree(TDirNode* node);
    void NodeExpanded(QTreeWidgetItem* item);
    void UpdateShareOverlays();
    void UpdateShareOverlay(TDirNode* node);
    void ResolveNodeIcons(TDirNode* node);
    QIcon NodeIcon(int image, int selected, int overlay, int driveType) const;
    std::string CurrentDriveRoot() const;

    bool m_readOnStart = true;
    TDirTypes m_dirTypes{dtNormal, dtAll};
    bool m_goBelowRecycleBin = false;
    bool m_fastLoad = false;
    std::string m_initialDirectory;
    TDriveTypes m_driveTypes = kAllDriveTypes;
    bool m_showShareOverlay = false;
    bool m_acceptDropFiles = false;

    int m_openFolderIcon = -1;
    int m_closedFolderIcon = -1;
    int m_changeLock = 0;
    bool m_destroying = false;
    bool m_loaded = false;
    bool m_rebuilding = false;
    bool m_collapsing = false;
    std::set<std::string> m_driveMask;
    std::map<std::string, DriveInfo> m_drives;
    std::vector<std::string> m_trashFolders;
    std::map<std::string, std::string> m_lastPaths;
    std::map<std::string, std::int64_t> m_volumeSerials;
    std::vector<std::string> m_droppedFiles;
    TDirNode* m_dropTarget = nullptr;
    std::deque<std::pair<QPersistentModelIndex, int>> m_pendingProbes;
    mutable std::map<std::tuple<int, int, int, int>, QIcon> m_iconCache;
    QTimer* m_probeTimer = nullptr;
    TMountWatcher* m_watcher = nullptr;
};
