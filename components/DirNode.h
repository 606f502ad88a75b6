#pragma once

#include "components/DirEntry.h"

#include <QIcon>
#include <QTreeWidgetItem>

#include <memory>

class TDirTree;

// A node of the folder tree: a drive or a folder with its TDirEntry, or a placeholder (no
// entry, empty text) that marks an unread node which may hold subfolders.
class TDirNode : public QTreeWidgetItem {
public:
    static constexpr int Type = QTreeWidgetItem::UserType + 14;

    // A placeholder.
    TDirNode();
    explicit TDirNode(const TDirEntry& entry);

    // The node when the item is one of ours, else nullptr.
    static TDirNode* From(QTreeWidgetItem* item);
    static const TDirNode* From(const QTreeWidgetItem* item);

    TDirEntry* Entry() const { return m_entry.get(); }
    void ReleaseEntry() { m_entry.reset(); }

    TDirNode* ParentNode() const { return From(parent()); }
    TDirNode* ChildNode(int index) const { return From(child(index)); }

    // Indexes into the tree's SystemImages; -1 for none. The shell is asked for them only
    // when they are first needed, so that big folders fill quickly.
    int ImageIndex() const;
    void SetImageIndex(int index);
    int SelectedIndex() const;
    void SetSelectedIndex(int index);
    // 0 for the share overlay, -1 for none.
    int OverlayIndex() const { return m_overlayIndex; }
    void SetOverlayIndex(int index);

    QVariant data(int column, int role) const override;

private:
    friend class TDirTree;
    void ResolveIcons() const;
    TDirTree* Tree() const;

    std::unique_ptr<TDirEntry> m_entry;
    mutable bool m_iconsPending = false; // set for real nodes until the tree resolves them
    mutable int m_imageIndex = -1;
    mutable int m_selectedIndex = -1;
    int m_overlayIndex = -1;
    // Drives show the theme's picture of their type while they keep the shell's index.
    int m_driveType = -1;
    mutable int m_shellImage = -1;
    mutable QIcon m_icon;
    mutable bool m_iconBuilt = false;
};
