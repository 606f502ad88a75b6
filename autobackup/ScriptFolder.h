#pragma once

#include <string>
#include <vector>

// The folder "Script" beside the programs: the saved selection lists (the automatic backup's
// script among them) and the journal. The archiver makes it at its start; the scheduler never
// does.
namespace autobackup {

// The extension of selection-list files.
inline constexpr const char* kSelectionListExt = "wnx";

// ExeDir + "Script/".
std::string ScriptFolder(const std::string& exeDir);

// Where the add dialog and the delete-lists dialog keep the saved lists: the "Script" folder
// when it exists, else exeDir itself.
std::string SelectionListsFolder(const std::string& exeDir);

// The names in folder that match "*.wnx", whatever they are (hidden files and folders too), in
// the folder's own order; none when it cannot be read.
std::vector<std::string> SavedSelectionLists(const std::string& folder);

} // namespace autobackup
