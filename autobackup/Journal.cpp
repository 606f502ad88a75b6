/*
 * Keeps the journal as a list of lines that is always reread and rewritten whole. readExisting
 * reports a missing file as false and throws on any other read error. WriteJournalLines joins the
 * lines and replaces the file. Each append is therefore a read-modify-write of the whole journal.
 * The two appenders differ only on a missing journal: one gives up, the other starts from no
 * lines.
 */
#include "autobackup/Journal.h"

#include "autobackup/ScriptFolder.h"
#include "platform/Errors.h"
#include "platform/FileSys.h"
#include "platform/Format.h"
#include "platform/TextFile.h"

#include <cerrno>

namespace autobackup {

namespace {

// The journal's lines, or false when it does not exist.
bool readExisting(const std::string& journalPath, std::vector<std::string>& lines) {
    std::string text;
    const int err = platform::ReadFileForRewrite(journalPath, text);
    // A missing file is the only error reported by return value; every other errno becomes
    // FileOpenError.
    if (err == ENOENT)
        return false;
    if (err != 0)
        throw platform::FileOpenError(journalPath, err);
    lines = platform::SplitTextLines(text);
    return true;
}

} // namespace

std::string JournalPath(const std::string& exeDir) {
    return ScriptFolder(exeDir) + "Journal_Orlimet.txt";
}

std::vector<std::string> ReadJournalLines(const std::string& journalPath) {
    std::vector<std::string> lines;
    // Turns the missing-file case back into an error for callers that need the journal to exist.
    if (!readExisting(journalPath, lines))
        throw platform::FileOpenError(journalPath, ENOENT);
    return lines;
}

void WriteJournalLines(const std::string& journalPath, const std::vector<std::string>& lines) {
    if (const int err = platform::ReplaceFileWhole(journalPath, platform::JoinTextLines(lines)))
        throw platform::FileCreateError(journalPath, err);
}

bool AppendToExistingJournal(const std::string& journalPath, const std::string& line) {
    std::vector<std::string> lines;
    if (!readExisting(journalPath, lines))
        return false;
    // The new line goes after the last existing one before the whole file is written back.
    lines.push_back(line);
    WriteJournalLines(journalPath, lines);
    return true;
}

std::vector<std::string> SchedulerJournalEntry(const std::string& archivePath,
                                               const std::string& scriptPath, std::time_t when) {
    return {
        "- Exécution le " + platform::FormatDateTime("dddd dd mmmm yyyy à hh:mm", when),
        "- Archive : \"" + archivePath + "\" - Script : \"" +
            platform::ExtractFileName(scriptPath) + "\"",
        std::string(82, '_'),
    };
}

void AppendSchedulerJournalEntry(const std::string& journalPath, const std::string& archivePath,
                                 const std::string& scriptPath, std::time_t when) {
    std::vector<std::string> lines;
    // The result is ignored: when the journal is missing, lines stays empty and the write below
    // creates the file.
    readExisting(journalPath, lines);
    for (std::string& line : SchedulerJournalEntry(archivePath, scriptPath, when))
        lines.push_back(std::move(line));
    WriteJournalLines(journalPath, lines);
}

} // namespace autobackup
