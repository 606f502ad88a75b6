#pragma once

#include <string>

// What a real node of the folder tree knows; placeholders have none.
struct TDirEntry {
    // Full path ending in "/": "/" or "/media/usb/" for a drive, "/home/u/docs/" for a folder.
    std::string Path;
    // The node's subfolders have been listed.
    bool IsRead = false;
    // The listing's value for the node (see TDirRec::Data); null for the tree's own listing.
    void* Data = nullptr;
};
