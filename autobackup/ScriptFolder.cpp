/*
 * Builds the Script folder's paths and lists saved selection lists in a folder by reading it with
 * opendir/readdir and keeping the names that match "*.wnx".
 */
#include "autobackup/ScriptFolder.h"

#include "platform/FileSys.h"
#include "platform/Mask.h"

#include <dirent.h>

namespace autobackup {

std::string ScriptFolder(const std::string& exeDir) {
    return platform::IncludeTrailingPathDelimiter(exeDir) + "Script/";
}

std::string SelectionListsFolder(const std::string& exeDir) {
    const std::string scripts = ScriptFolder(exeDir);
    // Falls back to exeDir exactly as given, which may lack a trailing delimiter.
    return platform::DirectoryExists(scripts) ? scripts : exeDir;
}

std::vector<std::string> SavedSelectionLists(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return names;
    const std::string mask = std::string("*.") + kSelectionListExt;
    // readdir gives no particular order; Scripts1Click sorts the names.
    while (const dirent* d = ::readdir(dir)) {
        std::string name = d->d_name;
        if (name != "." && name != ".." && platform::MatchesMask(name, mask))
            names.push_back(std::move(name));
    }
    ::closedir(dir);
    return names;
}

} // namespace autobackup
