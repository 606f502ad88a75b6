#pragma once

#include <string>
#include <string_view>

namespace platform {

// Whether name has the form of the hidden files our writers make beside their targets:
// "." + a name + "." + twelve letters or digits + ".tmp".
bool IsHiddenTempName(std::string_view name);

// A hidden file about to be made in the open folder folderFd, noted for as long as the object
// lives in this process's list in the runtime folder, before the file exists. The list is
// locked for the process's life: a later process that finds a list whose lock is free removes
// the noted files that a kill left (regular files of this user under a noted name of the
// hidden form, nothing else). The signal clean-up removes the list with the process.
// Nothing is noted when there is no runtime folder.
class NotedHiddenFile {
public:
    NotedHiddenFile(int folderFd, const std::string& name);
    ~NotedHiddenFile();
    NotedHiddenFile(const NotedHiddenFile&) = delete;
    NotedHiddenFile& operator=(const NotedHiddenFile&) = delete;

private:
    bool m_noted = false;
};

// Removes what the lists of ended processes note, and the lists; done once by each process
// before it notes its first file. Returns the number of files removed.
int RemoveDeadWritersFiles();

} // namespace platform
