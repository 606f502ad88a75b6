#include "session/FolderWalk.h"

#include "platform/FileSys.h"
#include "platform/Mask.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <vector>

namespace {

// The folder's files that match mask and its subfolders that a walk enters, both in name
// order (the directory's own order is arbitrary). Empty for a folder that cannot be read.
void ListFolder(const std::string& path, const std::string& mask, std::vector<TSearchEntry>& files,
                std::vector<std::string>& folders) {
    DIR* dir = ::opendir(path.c_str());
    if (!dir)
        return;
    const int fd = ::dirfd(dir);
    while (const dirent* d = ::readdir(dir)) {
        const std::string name = d->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat st {};
        if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            if (name[0] != '.')
                folders.push_back(name);
            continue;
        }
        if (S_ISLNK(st.st_mode)) {
            // A link stands for the file it points to; links to folders are left alone so
            // that a walk cannot loop or wander out of its tree. Broken links find nothing.
            if (::fstatat(fd, name.c_str(), &st, 0) != 0 || S_ISDIR(st.st_mode))
                continue;
        }
        // Devices, pipes and sockets are no files to archive: reading a pipe would block.
        if (!S_ISREG(st.st_mode) || !platform::MatchesMask(name, mask))
            continue;
        files.push_back({name, static_cast<std::int64_t>(st.st_size), st.st_mtime,
                         static_cast<std::uint64_t>(st.st_dev),
                         static_cast<std::uint64_t>(st.st_ino)});
    }
    ::closedir(dir);
    std::sort(files.begin(), files.end(),
              [](const TSearchEntry& a, const TSearchEntry& b) { return a.Name < b.Name; });
    std::sort(folders.begin(), folders.end());
}

} // namespace

void AddFolderFiles(const std::string& folder, const std::string& ext,
                    const FoundFileCallback& callback) {
    std::string path = platform::IncludeTrailingPathDelimiter(folder);
    const std::string mask = ext == "*.*" ? ext : "*." + ext;
    WalkFolder(path, mask, callback);
}

bool WalkFolder(std::string& path, const std::string& mask, const FoundFileCallback& callback) {
    const std::size_t length = path.size();
    std::vector<TSearchEntry> files;
    std::vector<std::string> folders;
    ListFolder(path, mask, files, folders);
    for (const TSearchEntry& entry : files)
        if (!callback(path, entry))
            return false;
    for (const std::string& name : folders) {
        path += name;
        path += '/';
        const bool goOn = WalkFolder(path, mask, callback);
        path.resize(length);
        if (!goOn)
            return false;
    }
    return true;
}
