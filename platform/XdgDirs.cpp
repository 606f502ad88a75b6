#include "platform/XdgDirs.h"

#include "platform/FileSys.h"

#include <cstdlib>
#include <fstream>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

std::string folderOf(const std::string& s)
{
    return s.empty() ? s : IncludeTrailingPathDelimiter(s);
}

// The variable when it holds an absolute path (the rules say relative ones are ignored),
// else the home folder followed by the fallback.
std::string baseDir(const char* variable, const char* fallback)
{
    const char* v = std::getenv(variable);
    if (v != nullptr && v[0] == '/')
        return folderOf(v);
    const std::string home = HomeFolder();
    return home.empty() ? std::string() : home + fallback;
}

// Value of a user-dirs.dirs line: "…" with \" \\ \$ \` escapes, $HOME at its start.
std::string userDirValue(const std::string& raw)
{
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

} // namespace

std::string HomeFolder()
{
    if (const char* h = std::getenv("HOME"); h != nullptr && h[0] == '/')
        return folderOf(h);
    std::vector<char> buf(16384);
    passwd pw {};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
        found->pw_dir[0] == '/')
        return folderOf(found->pw_dir);
    return {};
}

std::string ConfigHome()
{
    return baseDir("XDG_CONFIG_HOME", ".config/");
}

std::string DataHome()
{
    return baseDir("XDG_DATA_HOME", ".local/share/");
}

std::string CacheHome()
{
    return baseDir("XDG_CACHE_HOME", ".cache/");
}

std::string AutostartFolder()
{
    const std::string config = ConfigHome();
    return config.empty() ? config : config + "autostart/";
}

std::string UserDir(const std::string& key)
{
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
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r'))
            value.pop_back();
        found = userDirValue(value); // a later line wins, as the shell would read it
    }
    return found;
}

} // namespace platform
