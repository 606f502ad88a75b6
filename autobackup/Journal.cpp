#include "autobackup/Journal.h"

#include "platform/Errors.h"
#include "platform/FileSys.h"
#include "platform/Format.h"
#include "platform/TextFile.h"

#include <cerrno>

namespace platform {

namespace {

// The journal's lines, or false when it does not exist.
bool readExisting(const std::string& journalPath, std::vector<std::string>& lines) {
    std::string text;
    const int err = ReadFileForRewrite(journalPath, text);
    if (err == ENOENT)
        return false;
    if (err != 0)
        throw FileOpenError(journalPath, err);
    lines = SplitTextLines(text);
    return true;
}

} // namespace

std::string JournalPath(const std::string& exeDir) {
    return IncludeTrailingPathDelimiter(exeDir) + JournalRelativePath;
}

std::vector<std::string> ReadJournalLines(const std::string& journalPath) {
    std::vector<std::string> lines;
    if (!readExisting(journalPath, lines))
        throw FileOpenError(journalPath, ENOENT);
    return lines;
}

void WriteJournalLines(const std::string& journalPath, const std::vector<std::string>& lines) {
    if (const int err = ReplaceFileWhole(journalPath, JoinTextLines(lines)))
        throw FileCreateError(journalPath, err);
}

std::vector<std::string> SchedulerJournalEntry(const std::string& archivePath,
                                               const std::string& scriptPath, std::time_t when) {
    return {
        "- Exécution le " + FormatDateTime("dddd dd mmmm yyyy à hh:mm", when),
        "- Archive : \"" + archivePath + "\" - Script : \"" + ExtractFileName(scriptPath) + "\"",
        std::string(82, '_'),
    };
}

void AppendSchedulerJournalEntry(const std::string& journalPath, const std::string& archivePath,
                                 const std::string& scriptPath, std::time_t when) {
    std::vector<std::string> lines;
    readExisting(journalPath, lines);
    for (std::string& line : SchedulerJournalEntry(archivePath, scriptPath, when))
        lines.push_back(std::move(line));
    WriteJournalLines(journalPath, lines);
}

} // namespace platform
