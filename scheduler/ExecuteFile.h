#pragma once

#include <string>

// Starts a program from a folder and reports a failure in an error box with the shell's
// message for its code (nothing for a code without one). A name without "/" is the file of
// that name in the folder, never one found on the search path; the folder is also the
// program's working folder. Returns nothing: the caller goes on either way.
void ExecuteFile(const std::string& fileName, const std::string& folder,
                 const std::string& parameters);
