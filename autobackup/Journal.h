#pragma once

#include <ctime>
#include <string>
#include <vector>

// The journal of automatic runs, "Script/Journal_Orlimet.txt" beside the programs: free text,
// every line ended by CR LF. Every writer replaces the file whole: the scheduler's entries here,
// the unattended update's lines through engine/UpdateJournal.h, which calls this file.
namespace autobackup {

// ExeDir + "Script/Journal_Orlimet.txt".
std::string JournalPath(const std::string& exeDir);

// The lines of the journal (a line ends at CR, LF or CR LF); FileOpenError when it cannot be
// read, a missing journal included.
std::vector<std::string> ReadJournalLines(const std::string& journalPath);
// Replaces the journal by these lines, each followed by CR LF; FileCreateError when it cannot
// be written (its folder missing among others).
void WriteJournalLines(const std::string& journalPath, const std::vector<std::string>& lines);
// Adds the line at the end of the journal only when it exists; false when there is none (nothing
// is created). FileOpenError when it cannot be read, FileCreateError when it cannot be written.
bool AppendToExistingJournal(const std::string& journalPath, const std::string& line);

// The scheduler's three lines for a launch at `when`: the date line, the archive and the
// selection list's file name in double quotes, and a rule of 82 underscores.
std::vector<std::string> SchedulerJournalEntry(const std::string& archivePath,
                                               const std::string& scriptPath, std::time_t when);
// Adds the scheduler's entry at the end of the journal, creating the file when missing (never
// its folder).
void AppendSchedulerJournalEntry(const std::string& journalPath, const std::string& archivePath,
                                 const std::string& scriptPath, std::time_t when);

} // namespace autobackup
