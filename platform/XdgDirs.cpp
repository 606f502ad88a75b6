#include "platform/XdgDirs.h"

#include "platform/FileSys.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

std::string folderOf(const std::string& s) {
    return s.empty() ? s : IncludeTrailingPathDelimiter(s);
}

// The variable when it holds an absolute path (the rules say relative ones are ignored),
// else the home folder followed by the fallback.
std::string baseDir(const char* variable, const char* fallback) {
    const char* v = std::getenv(variable);
    if (v != nullptr && v[0] == '/')
        return folderOf(v);
    const std::string home = HomeFolder();
    return home.empty() ? std::string() : home + fallback;
}

// Value of a user-dirs.dirs line: "…" with \" \\ \$ \` escapes, $HOME at its start.
std::string userDirValue(const std::string& raw) {
    std::string v = raw;
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"')
        v = v.substr(1, v.size() - 2);
    std::string out;
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (v[i] == '\\' && i + 1 < v.size())
            ++i;
        out += v[i];
    }
    if (out.rfind("$HOME", 0) == 0 && (out.size() == 5 || out[5] == '/')) {
        std::string home = HomeFolder();
        if (home.empty())
            return {};
        home.pop_back();
        out = home + out.substr(5);
    }
    return out.empty() || out[0] != '/' ? std::string() : folderOf(out);
}

std::string withoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

bool ownPrivateFolder(const struct stat& st) {
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

// $XDG_RUNTIME_DIR, opened when it is private. The session made it: it is never changed here.
int openSessionRuntime(std::string& folder) {
    const char* v = std::getenv("XDG_RUNTIME_DIR");
    if (v == nullptr || v[0] != '/')
        return -1;
    const std::string path = withoutTrailingSlashes(v);
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !ownPrivateFolder(st)) {
        ::close(fd);
        return -1;
    }
    folder = folderOf(path);
    return fd;
}

// What other users put in a folder of ours while it was open to them: a socket there would
// answer for one of our programs, a file would pass for our lock.
void removeForeignEntries(int dirFd) {
    const int listFd = ::dup(dirFd);
    DIR* dir = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
    if (dir == nullptr) {
        if (listFd >= 0)
            ::close(listFd);
        return;
    }
    std::vector<std::string> foreign;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        struct stat st {};
        if (name != "." && name != ".." &&
            ::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            st.st_uid != ::geteuid())
            foreign.push_back(name);
    }
    ::closedir(dir);
    for (const std::string& name : foreign)
        if (::unlinkat(dirFd, name.c_str(), 0) != 0 && errno == EISDIR)
            (void)::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR);
}

// The folder `name` inside `parentFd`, made 0700 when missing: a real folder of this user,
// closed to group and others (one of ours that is open to them is closed). -1 otherwise.
int openOwnFolder(int parentFd, const char* name) {
    if (::mkdirat(parentFd, name, 0700) != 0 && errno != EEXIST)
        return -1;
    const int fd = ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        return -1;
    }
    if ((st.st_mode & 077) != 0) {
        if (::fchmod(fd, 0700) != 0) {
            ::close(fd);
            return -1;
        }
        removeForeignEntries(fd);
    }
    return fd;
}

// cacheHome + "vandrel/run/", opened when it is private (made when missing).
int openCacheRoad(const std::string& cacheHome, std::string& folder) {
    if (cacheHome.empty())
        return -1;
    const std::string cache = withoutTrailingSlashes(cacheHome);
    if (::mkdir(cache.c_str(), 0700) != 0 && errno != EEXIST)
        return -1;
    // The cache folder may be a link (to another disk, say); what counts is whose it is.
    // Group write is let be (a user's private group); a folder anyone can write to is shared.
    const int cacheFd = ::open(cache.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (cacheFd < 0)
        return -1;
    struct stat st {};
    if (::fstat(cacheFd, &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & S_IWOTH) != 0) {
        ::close(cacheFd);
        return -1;
    }
    const int appFd = openOwnFolder(cacheFd, "vandrel");
    ::close(cacheFd);
    if (appFd < 0)
        return -1;
    const int runFd = openOwnFolder(appFd, "run");
    ::close(appFd);
    if (runFd >= 0)
        folder = folderOf(cache) + "vandrel/run/";
    return runFd;
}

} // namespace

std::string HomeFolder() {
    if (const char* h = std::getenv("HOME"); h != nullptr && h[0] == '/')
        return folderOf(h);
    return PasswordHomeFolder();
}

std::string PasswordHomeFolder() {
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found &&
        found->pw_dir && found->pw_dir[0] == '/')
        return folderOf(found->pw_dir);
    return {};
}

std::string ConfigHome() {
    return baseDir("XDG_CONFIG_HOME", ".config/");
}

std::string DataHome() {
    return baseDir("XDG_DATA_HOME", ".local/share/");
}

std::string CacheHome() {
    return baseDir("XDG_CACHE_HOME", ".cache/");
}

std::string AutostartFolder() {
    const std::string config = ConfigHome();
    return config.empty() ? config : config + "autostart/";
}

std::string UserDir(const std::string& key) {
    const std::string config = ConfigHome();
    if (config.empty() || key.empty())
        return {};
    std::ifstream in(config + "user-dirs.dirs");
    const std::string name = "XDG_" + key + "_DIR";
    std::string line, found;
    while (std::getline(in, line)) {
        const auto start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#')
            continue;
        const auto eq = line.find('=', start);
        if (eq == std::string::npos || line.compare(start, eq - start, name) != 0)
            continue;
        std::string value = line.substr(eq + 1);
        while (!value.empty() &&
               (value.back() == ' ' || value.back() == '\t' || value.back() == '\r'))
            value.pop_back();
        found = userDirValue(value); // a later line wins, as the shell would read it
    }
    return found;
}

int OpenRuntimeFolder(std::string& folder) {
    folder.clear();
    int fd = openSessionRuntime(folder);
    if (fd < 0) {
        // Each road tried once, in order; the password database only when the others fail,
        // as a lookup there loads the name services.
        std::vector<std::string> tried;
        auto tryCache = [&](const std::string& cache) {
            if (fd >= 0 || cache.empty() ||
                std::find(tried.begin(), tried.end(), cache) != tried.end())
                return;
            tried.push_back(cache);
            fd = openCacheRoad(cache, folder);
        };
        auto under = [](const std::string& home) { return home.empty() ? home : home + ".cache/"; };
        tryCache(CacheHome());
        tryCache(under(HomeFolder()));
        if (fd < 0)
            tryCache(under(PasswordHomeFolder()));
    }
    if (fd < 0) {
        folder.clear();
        errno = EACCES;
    }
    return fd;
}

std::string RuntimeFolder() {
    std::string folder;
    const int fd = OpenRuntimeFolder(folder);
    if (fd >= 0)
        ::close(fd);
    return folder;
}

std::string RuntimeSocketPath(const std::string& name) {
    std::string folder;
    const int fd = OpenRuntimeFolder(folder);
    if (fd < 0)
        return {};
    if (folder.size() + name.size() <= MaxSocketPath) {
        ::close(fd);
        return folder + name;
    }
    // Never closed: a server's socket is unlinked later by the name it was bound with.
    static std::mutex keptMutex;
    static std::vector<int> kept;
    const std::lock_guard guard(keptMutex);
    struct stat st {};
    ::fstat(fd, &st);
    int through = fd;
    for (const int k : kept) {
        struct stat ks {};
        if (::fstat(k, &ks) == 0 && ks.st_nlink > 0 && ks.st_dev == st.st_dev &&
            ks.st_ino == st.st_ino) {
            ::close(fd);
            through = k;
            break;
        }
    }
    if (through == fd)
        kept.push_back(fd);
    const std::string path = "/proc/self/fd/" + std::to_string(through) + "/" + name;
    return path.size() <= MaxSocketPath ? path : std::string();
}

} // namespace platform
