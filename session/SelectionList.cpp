/*
 * Parses, reads and writes selection lists; the parse decides whether a line is a folder entry for
 * a walk or a single file path.
 */
#include "session/SelectionList.h"

#include "platform/Errors.h"
#include "platform/TextFile.h"

TSelectionLine ParseSelectionLine(const std::string& line) {
    const std::size_t slash = line.find("/*.");
    if (slash == std::string::npos)
        return {false, line, {}};
    const std::string spec = line.substr(slash + 1);
    std::string folder = line.substr(0, slash);
    if (folder.empty())
        folder = "/";
    return {true, folder, spec == "*.*" ? spec : spec.substr(2)};
}

int ReadSelectionListInto(const std::string& path, std::vector<std::string>& lines) {
    std::string text;
    // Cleared first, so a failed read leaves no stale lines.
    lines.clear();
    if (const int err = platform::ReadFileForRewrite(path, text))
        return err;
    lines = platform::SplitTextLines(text);
    return 0;
}

std::vector<std::string> ReadSelectionList(const std::string& path) {
    std::vector<std::string> lines;
    if (const int err = ReadSelectionListInto(path, lines))
        throw platform::FileOpenError(path, err);
    return lines;
}

void WriteSelectionList(const std::string& path, const std::vector<std::string>& lines) {
    if (const int err = platform::ReplaceFileWhole(path, platform::JoinTextLines(lines)))
        throw platform::FileCreateError(path, err);
}
