#pragma once

#include <string>

// The lines the unattended update adds to the journal of automatic runs. The journal itself,
// its place and its line format belong to autobackup/Journal.h; the update only ever adds one
// line to a journal that exists.

// When the disk is too full for the new archive.
inline constexpr const char* LowDiskSpaceJournalLine =
    "======================= L'opération mentionnée ci-dessous a été annulée en raison d'un "
    "manque d'espace disque =======================";

// When another run of this user holds the archive's lock.
inline constexpr const char* ArchiveLockedJournalLine =
    "======================= L'opération mentionnée ci-dessus a été annulée : l'archive est en "
    "cours de mise à jour par un autre programme =======================";

// When the archive is left as it is because its load found damage, or it is no archive.
inline constexpr const char* DamagedArchiveJournalLine =
    "======================= L'opération mentionnée ci-dessus a été annulée : l'archive est "
    "endommagée, elle n'a pas été modifiée =======================";

// The error of the unattended run when no journal is there to say that.
std::string DamagedArchiveMessage(const std::string& archiveName);

// When the copy over the archive failed part-way and the new archive was kept under keptPath.
std::string KeptArchiveJournalLine(const std::string& archiveName, const std::string& keptPath);

// When a copy over the archive that an earlier run left unfinished has been finished: the box
// of the interactive update and the journal line of the unattended one.
std::string FinishedReplacementMessage(const std::string& archiveName);
std::string FinishedReplacementJournalLine(const std::string& archiveName);

// A message of the update as one journal line: when the kept copy that would finish such a copy
// is damaged, or the archive is no longer the file it was interrupted in, and it was not used.
std::string MessageJournalLine(const std::string& message);

// Adds the line at the end of the journal beside the programs in exeDir, only when that
// journal exists; false when there is none (nothing is created). FileOpenError when it cannot
// be read, FileCreateError when it cannot be written back.
bool AppendUpdateJournalLine(const std::string& exeDir, const std::string& line);
