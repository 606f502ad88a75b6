#include "Checks.h"
#include "FuzzSupport.h"

#include "platform/TextFile.h"
#include "session/SelectionList.h"

#include <string>
#include <vector>

int CheckSelectionList(const std::uint8_t* data, std::size_t size) {
    const fuzz::MemoryFile file(data, size);
    const std::vector<std::string> lines = ReadSelectionList(file.Path());

    // Only line ends are dropped: every other byte stays, in its order.
    std::string kept, joined;
    // Every byte but CR and LF, so "a\r\nb\n" gives "ab", which the joined lines must equal.
    for (const char c : fuzz::Bytes(data, size))
        if (c != '\r' && c != '\n')
            kept += c;
    for (const std::string& line : lines) {
        FUZZ_CHECK(line.find_first_of("\r\n") == std::string::npos, "a line holds a line end");
        joined += line;
    }
    FUZZ_CHECK(joined == kept, "the list lost or gained bytes");
    // A list written back reads as the same lines.
    FUZZ_CHECK(platform::SplitTextLines(platform::JoinTextLines(lines)) == lines,
               "a list does not survive being written back");

    for (const std::string& line : lines) {
        const TSelectionLine parsed = ParseSelectionLine(line);
        const std::size_t slash = line.find("/*.");
        FUZZ_CHECK(parsed.FolderEntry == (slash != std::string::npos), "folder entry misjudged");
        if (!parsed.FolderEntry) {
            FUZZ_CHECK(parsed.Path == line, "a file line's path is not the line");
            continue;
        }
        FUZZ_CHECK((!parsed.Path.empty() && !parsed.Ext.empty()) || line.ends_with("/*."),
                   "a folder entry without its folder or its pattern: " + line);
        // The folder and the pattern give the line back.
        const std::string folder = slash == 0 ? std::string() : parsed.Path;
        const std::string pattern = parsed.Ext == "*.*" ? "*.*" : "*." + parsed.Ext;
        // A line whose tail after the slash is "*.*.*" is accepted without the rebuilt line
        // matching it.
        FUZZ_CHECK(folder + "/" + pattern == line || line.substr(slash + 1) == "*.*.*",
                   "a folder entry does not give its line back: " + line);
    }
    return 0;
}
