#include "engine/UtilArchive.h"

#include "engine/EngineHost.h"
#include "engine/UtilFile.h"
#include "platform/FileSys.h"

#include <unistd.h>

bool StopRequested = false;
int RestoreMode = 0;
bool RestoreToOrigin = false;
bool RestoreRebuildTree = false;
std::string RestoreFolder;

std::string TempGzPath(platform::RunFolder& run) {
    return run.File(kTempGzName);
}

std::string ApplyWorkFolderRule(EngineHost& host) {
    std::string folder = host.TempDir();
    if (!platform::DirectoryExists(folder)) {
        folder = GetTempDirectory();
        host.SetTempDir(folder);
    }
    if (folder.empty() || folder.back() != '/') {
        folder += '/';
        host.SetTempDir(folder);
    }
    return folder;
}
