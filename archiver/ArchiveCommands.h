#pragma once

#include <string>

// File helpers of the archive commands (new, open, save as, move, close, delete, header,
// remove files), whose handlers are methods of the main window.

// Whether two paths name the same file: the same file-system object when both exist, else
// the same path once links, "." and ".." are resolved.
bool SameArchiveFile(const std::string& a, const std::string& b);

// Copies source to target without ever leaving a partial target: the copy is written to a
// fresh temporary file in the target's folder, flushed to disk and only then renamed over
// target, so an existing target stays untouched until the copy is whole. Any failure raises
// the platform's error and removes the temporary file.
void CopyFileIntoPlace(const std::string& source, const std::string& target);
