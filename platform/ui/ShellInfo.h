#pragma once

#include <QIcon>

#include <string>
#include <vector>

// What the shell tells about a file: its type name and its small icon. Both look the type up
// in the MIME database by name and, where the name does not decide, by content. For the
// user-interface thread.
namespace platform::ui {

// The French comment of the file's MIME type (the untranslated one when the type has no
// French text), cut to at most 79 bytes at a UTF-8 boundary; "" for a path that names
// nothing.
std::string TypeNameOf(const std::string& path);
// The same for a path the caller has just found to be a regular file (a folder walk): the
// file is not asked for its kind again.
std::string TypeNameOfRegularFile(const std::string& path);

// Index of the file's icon in SystemImageList(); files and folders with the same icon share
// one index. Never negative.
int IconIndexOf(const std::string& path);

// The shared list of small icons that IconIndexOf numbers; it only grows.
const std::vector<QIcon>& SystemImageList();

} // namespace platform::ui
