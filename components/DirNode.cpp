/*
 * Folder-tree item whose decoration is built lazily. Real nodes start with their icons pending,
 * and the first read of an index or of the icon asks the owning TDirTree to fill in the shell
 * indexes. data then builds the column-0 icon once through the tree's NodeIcon and caches it until
 * an index changes.
 */
#include "components/DirNode.h"

#include "components/DirTree.h"

TDirNode::TDirNode() : QTreeWidgetItem(Type) {}

TDirNode::TDirNode(const TDirEntry& entry)
    : QTreeWidgetItem(Type), m_entry(std::make_unique<TDirEntry>(entry)), m_iconsPending(true) {}

TDirNode* TDirNode::From(QTreeWidgetItem* item) {
    return item && item->type() == Type ? static_cast<TDirNode*>(item) : nullptr;
}

const TDirNode* TDirNode::From(const QTreeWidgetItem* item) {
    return item && item->type() == Type ? static_cast<const TDirNode*>(item) : nullptr;
}

TDirTree* TDirNode::Tree() const {
    return qobject_cast<TDirTree*>(treeWidget());
}

void TDirNode::ResolveIcons() const {
    if (!m_iconsPending)
        return;
    TDirTree* tree = Tree();
    if (!tree)
        return;
    // Cleared before the tree is called, since ResolveNodeIcons writes the indexes and must not
    // start another resolution; while the item is outside a tree it stays pending.
    m_iconsPending = false;
    m_iconBuilt = false;
    tree->ResolveNodeIcons(const_cast<TDirNode*>(this));
}

int TDirNode::ImageIndex() const {
    ResolveIcons();
    return m_imageIndex;
}

void TDirNode::SetImageIndex(int index) {
    // Resolved first, so that a later resolution cannot overwrite the index set here.
    ResolveIcons();
    m_imageIndex = index;
    m_iconBuilt = false;
    emitDataChanged();
}

int TDirNode::SelectedIndex() const {
    ResolveIcons();
    return m_selectedIndex;
}

void TDirNode::SetSelectedIndex(int index) {
    ResolveIcons();
    m_selectedIndex = index;
    m_iconBuilt = false;
    emitDataChanged();
}

void TDirNode::SetOverlayIndex(int index) {
    if (index == m_overlayIndex)
        return;
    m_overlayIndex = index;
    m_iconBuilt = false;
    emitDataChanged();
}

QVariant TDirNode::data(int column, int role) const {
    if (column != 0 || role != Qt::DecorationRole || !m_entry)
        return QTreeWidgetItem::data(column, role);
    ResolveIcons();
    if (!m_iconBuilt) {
        // The drive's theme picture is used only while the image is still the shell's; once a
        // handler sets another index, that index is drawn instead.
        const int drive = m_imageIndex == m_shellImage ? m_driveType : -1;
        if (const TDirTree* tree = Tree())
            m_icon = tree->NodeIcon(m_imageIndex, m_selectedIndex, m_overlayIndex, drive);
        m_iconBuilt = true;
    }
    return m_icon;
}
