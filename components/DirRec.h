#pragma once

#include <memory>
#include <string>

// One entry of a folder listing, filled by the tree's own listing or by an OnFindDir handler.
struct TDirRec {
    // File attributes in the platform's bit values (faDirectory, faHidden...).
    int Attr = 0;
    // Name without path, as the file system stores it.
    std::string Name;
    // What keeps the listing open; the tree drops it once the listing is over, so a handler
    // gives it the deleter that closes its own listing.
    std::shared_ptr<void> FindHandle;
    // Handed on to the node made for the entry; the tree's own listing leaves it null.
    void* Data = nullptr;
};
