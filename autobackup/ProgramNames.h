#pragma once

// The names by which the two programs find and start each other.
namespace autobackup {

inline constexpr const char* ArchiverProgram = "Vandrel";
inline constexpr const char* SchedulerProgram = "Orlimet";
// The window classes each program registers, so that the other finds it or asks it to close.
inline constexpr const char* ArchiverWindowClass = "TMainVandrel2002";
inline constexpr const char* SchedulerWindowClass = "TFormOrlimet";
// The archiver's parameter for the unattended update the scheduler starts.
inline constexpr const char* UnattendedSwitch = "/ORLIMET";

} // namespace autobackup
