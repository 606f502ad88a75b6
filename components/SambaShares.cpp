/*
 * Answers whether a folder is published by a Samba user share, using a process-wide cache of the
 * paths named in the user-shares folder's files. IsShared refreshes the cache whenever the
 * folder's modification time differs from the stored one, then looks the folder up with its
 * trailing slashes removed. SetFolder points the cache at another folder and forces the next
 * lookup to reload.
 */
#include "components/SambaShares.h"

#include "platform/FileSys.h"

#include <dirent.h>
#include <fstream>
#include <set>
#include <sys/stat.h>

namespace {

constexpr const char* kUserShares = "/var/lib/samba/usershares/";

struct ShareCache {
    std::string folder = kUserShares;
    bool loaded = false;
    timespec stamp{};
    std::set<std::string> paths;
};

ShareCache& cache() {
    static ShareCache c;
    return c;
}

std::string withoutDelimiter(const std::string& path) {
    std::string p = path;
    // Trailing slashes go but a lone "/" stays, so "/srv/data/" and "/srv/data" match.
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    return p;
}

// The shares are read again only when the folder changed (a share added, removed or
// rewritten through a new file).
void refresh(ShareCache& c) {
    struct stat st {};
    const bool exists = ::stat(c.folder.c_str(), &st) == 0;
    if (c.loaded && exists && st.st_mtim.tv_sec == c.stamp.tv_sec &&
        st.st_mtim.tv_nsec == c.stamp.tv_nsec)
        return;
    c.paths.clear();
    c.loaded = true;
    // A missing folder leaves the set empty, and since exists stays false every later call tries
    // again.
    c.stamp = exists ? st.st_mtim : timespec{};
    DIR* dir = exists ? ::opendir(c.folder.c_str()) : nullptr;
    if (!dir)
        return;
    while (const dirent* d = ::readdir(dir)) {
        const std::string file = c.folder + d->d_name;
        struct stat fs {};
        // Entries that are not regular files are skipped, "." and ".." included.
        if (::stat(file.c_str(), &fs) != 0 || !S_ISREG(fs.st_mode))
            continue;
        std::ifstream in(file);
        std::string line;
        while (std::getline(in, line)) {
            // A CR left by CRLF line ends is dropped so the path compares equal.
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            // Only "path=" lines naming an absolute path are kept.
            if (line.rfind("path=", 0) == 0 && line.size() > 5 && line[5] == '/')
                c.paths.insert(withoutDelimiter(line.substr(5)));
        }
    }
    ::closedir(dir);
}

} // namespace

bool TSambaShares::IsShared(const std::string& folder) {
    ShareCache& c = cache();
    refresh(c);
    return !folder.empty() && c.paths.count(withoutDelimiter(folder)) != 0;
}

void TSambaShares::SetFolder(const std::string& folder) {
    ShareCache& c = cache();
    c.folder =
        folder.empty() ? std::string(kUserShares) : platform::IncludeTrailingPathDelimiter(folder);
    c.loaded = false;
}
