/*
 * Builds the French lines that the unattended update adds to the journal of automatic runs, and
 * the matching message-box texts. Each journal line is framed on both sides by a rule of 23 '='.
 * AppendUpdateJournalLine hands a finished line to the autobackup journal beside the programs.
 */
#include "engine/UpdateJournal.h"

#include "autobackup/Journal.h"

std::string KeptArchiveJournalLine(const std::string& archiveName, const std::string& keptPath) {
    const std::string rule(23, '=');
    return rule + " La mise à jour de l'archive < " + archiveName +
           " > a échoué, la nouvelle archive est conservée dans < " + keptPath + " > " + rule;
}

std::string DamagedArchiveMessage(const std::string& archiveName) {
    return "L'archive < " + archiveName + " > est endommagée,\relle n'a pas été modifiée.";
}

std::string FinishedReplacementMessage(const std::string& archiveName) {
    return "La mise à jour interrompue de l'archive < " + archiveName +
           " > a été achevée à partir de la nouvelle archive conservée";
}

std::string FinishedReplacementJournalLine(const std::string& archiveName) {
    const std::string rule(23, '=');
    return rule + " " + FinishedReplacementMessage(archiveName) + " " + rule;
}

std::string MessageJournalLine(const std::string& message) {
    std::string text = message;
    // Each '\r' that breaks a box's text becomes a space, so the message stays on one journal
    // line: "a,\rb" gives "a, b".
    for (char& c : text)
        if (c == '\r')
            c = ' ';
    const std::string rule(23, '=');
    return rule + " " + text + " " + rule;
}

bool AppendUpdateJournalLine(const std::string& exeDir, const std::string& line) {
    return autobackup::AppendToExistingJournal(autobackup::JournalPath(exeDir), line);
}
