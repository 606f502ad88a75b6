#pragma once

#include "autobackup/ProgramNames.h"

#include <string>

// Installing and stopping the scheduler from the archiver: its autostart entry and its
// running copy. The archiver's options dialog is the only caller.

inline constexpr const char* SchedulerProgramName = autobackup::SchedulerProgram;
inline constexpr const char* SchedulerWindowClass = autobackup::SchedulerWindowClass;
inline constexpr const char* SchedulerEntryName = "Automate de Vandrel";

// The autostart entry of the scheduler: the autostart folder + "Automate de Vandrel.desktop";
// "" when the user has no autostart folder.
std::string SchedulerEntryPath();

// Automatic backup on: the entry written to start ExeDir + "Orlimet", a running scheduler
// closed, and a new one started in ExeDir. A missing program only shows its warning.
void InstallScheduler(const std::string& exeDir);

// Automatic backup off: the entry removed when present, a running scheduler closed.
void RemoveScheduler();

// One of the two above by the state of the check box.
void ControlScheduler(const std::string& exeDir, bool automaticBackup);
