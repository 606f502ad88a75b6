#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

// What a folder walk knows of one file it found, as the directory listing gives it.
struct TSearchEntry {
    std::string Name;
    std::int64_t Size = 0;
    std::time_t Time = 0; // last write
    // The file itself (a link's target): which file it is, whatever name found it.
    std::uint64_t Device = 0;
    std::uint64_t Inode = 0;
};

// Called for each file a walk finds, with the folder being walked (ending in "/");
// false ends the walk at every level.
using FoundFileCallback = std::function<bool(const std::string& folder, const TSearchEntry& entry)>;

// Walks a folder ("/" appended when missing) for the files that match "*." + ext, or for
// every file when ext is "*.*".
void AddFolderFiles(const std::string& folder, const std::string& ext,
                    const FoundFileCallback& callback);

// The files of path (ending in "/") that match mask, in name order, then each subfolder in
// name order, depth first. Hidden files are found; hidden subfolders are not entered. A link
// to a file counts as that file; a link to a folder is neither entered nor found, so a walk
// never loops and never leaves its tree. Folders that cannot be read are passed over. path is
// extended for each subfolder and given back as it came; false when the callback stopped.
bool WalkFolder(std::string& path, const std::string& mask, const FoundFileCallback& callback);
