#pragma once

#include <string>

// Making and placing the files of an update so that a failure at any moment leaves the archive
// either as it was or whole in its new state.

// Creates an empty file under path with the default mode. Whatever lay under that name is
// removed first and O_EXCL refuses anything that appears meanwhile, so nothing planted in a
// shared folder is ever written through. Returns path; FileCreateError when it cannot be made.
std::string CreateFreshFile(const std::string& path);

// Puts the finished new archive in place of target (through a link, onto the file it names),
// with the mode of the file it replaces. On the same file system the new archive is synced and
// renamed over the target; elsewhere it is copied into a file of this process beside the target,
// which is synced and then renamed over it. The folder is synced after the rename. Raises the
// platform's errors; the target is then untouched and no file of ours is left beside it.
// newArchive is consumed by a rename; otherwise it is left for the caller to delete.
void ReplaceArchiveFile(const std::string& newArchive, const std::string& target);

// Test seam: always take the copy route, as when the work folder is on another file system.
void SetReplaceByCopyOnly(bool on);
