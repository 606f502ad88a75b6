#include "engine/UpdateJournal.h"

#include "platform/Errors.h"
#include "platform/FileSys.h"
#include "platform/TextFile.h"

#include <cerrno>
#include <vector>

namespace {

// The same file as autobackup's JournalPath names; the engine tests read it back from there.
constexpr const char* kJournalRelativePath = "Script/Journal_Orlimet.txt";

} // namespace

std::string KeptArchiveJournalLine(const std::string& archiveName, const std::string& keptPath) {
    const std::string rule(23, '=');
    return rule + " La mise à jour de l'archive < " + archiveName +
           " > a échoué, la nouvelle archive est conservée dans < " + keptPath + " > " + rule;
}

std::string FinishedReplacementMessage(const std::string& archiveName) {
    return "La mise à jour interrompue de l'archive < " + archiveName +
           " > a été achevée à partir de la nouvelle archive conservée";
}

std::string FinishedReplacementJournalLine(const std::string& archiveName) {
    const std::string rule(23, '=');
    return rule + " " + FinishedReplacementMessage(archiveName) + " " + rule;
}

bool AppendUpdateJournalLine(const std::string& exeDir, const std::string& line) {
    const std::string journalPath =
        platform::IncludeTrailingPathDelimiter(exeDir) + kJournalRelativePath;
    std::string text;
    const int err = platform::ReadFileForRewrite(journalPath, text);
    if (err == ENOENT)
        return false;
    if (err != 0)
        throw platform::FileOpenError(journalPath, err);
    std::vector<std::string> lines = platform::SplitTextLines(text);
    lines.push_back(line);
    if (const int writeErr =
            platform::ReplaceFileWhole(journalPath, platform::JoinTextLines(lines)))
        throw platform::FileCreateError(journalPath, writeErr);
    return true;
}
