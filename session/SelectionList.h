#pragma once

#include <string>
#include <vector>

// One line of a selection list as the line rule reads it.
struct TSelectionLine {
    // A folder path, "/" and a mask beginning with "*.": every file below the folder that
    // matches. Otherwise the line is the full path of one file.
    bool FolderEntry = false;
    // The file's path, or the folder (without its last "/"; "/" for the root).
    std::string Path;
    // Folder entry: "*.*" for every file, otherwise the pattern that follows "*.".
    std::string Ext;
};
TSelectionLine ParseSelectionLine(const std::string& line);

// Selection-list files (extension "wnx"): one entry per line, the bytes as they are. Reading
// takes CR, LF or CR LF as a line end, and goes by the rule the lists are written by: a link,
// or a file not this user's, in a folder others may write reads as missing. FileOpenError when
// the file cannot be read.
std::vector<std::string> ReadSelectionList(const std::string& path);
// The same into lines: 0, or the errno of the failure (ENOENT for a list missing or refused).
int ReadSelectionListInto(const std::string& path, std::vector<std::string>& lines);
// Every line followed by CR LF; the file is replaced whole. FileCreateError on failure.
void WriteSelectionList(const std::string& path, const std::vector<std::string>& lines);
