#pragma once

#include <string>

#include <sys/types.h>

// "Orlimet --close", run by the uninstall before it removes the programs: the scheduler started
// from that folder is asked to close through its window class, as the archiver's options
// dialog closes it. One started from another folder is left alone.
namespace orlimet {

inline constexpr const char* CloseSwitch = "--close";

// The folder of the program the process runs, ending in "/" (a program file since removed or
// replaced still names its folder); "" when it cannot be read.
std::string ProgramFolderOf(pid_t pid);

// Asks the running scheduler to close when it was started from exeDir (ending in "/"). 0 when
// it closed or none from that folder runs, 1 when it did not answer.
int CloseSchedulerStartedFrom(const std::string& exeDir);

} // namespace orlimet
