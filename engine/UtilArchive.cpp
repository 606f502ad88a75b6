#include "engine/UtilArchive.h"

#include "engine/ArchiveSession.h"
#include "engine/EngineAsk.h"
#include "engine/UtilFile.h"
#include "platform/FileSys.h"

#include <unistd.h>

int RestoreMode = 0;
bool RestoreToOrigin = false;
bool RestoreRebuildTree = false;
std::string RestoreFolder;

std::string ApplyWorkFolderRule(TArchiveSession& session) {
    std::string folder = session.TempDir();
    // A folder in which others could change a run's folder under it is as good as none.
    if (!platform::DirectoryExists(folder) || !platform::RunFolder::SafeWorkFolder(folder)) {
        folder = GetTempDirectory();
        session.SetTempDir(folder);
    }
    if (folder.empty() || folder.back() != '/') {
        folder += '/';
        session.SetTempDir(folder);
    }
    return folder;
}

std::unique_ptr<platform::RunFolder> MakeRunFolder(TArchiveSession& session) {
    const std::string folder = ApplyWorkFolderRule(session);
    try {
        return std::make_unique<platform::RunFolder>(folder);
    } catch (const platform::RunFolderError&) {
        // A folder that takes no run's folder (a read-only or virtual file system such as
        // /proc) counts as missing too.
        std::string fallback = GetTempDirectory();
        if (fallback.empty() || fallback.back() != '/')
            fallback += '/';
        if (fallback == folder)
            throw;
        session.SetTempDir(fallback);
        return std::make_unique<platform::RunFolder>(fallback);
    }
}
