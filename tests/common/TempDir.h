#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <system_error>

// A fresh empty folder per test, removed afterwards. path() ends with "/".
class TempFolder {
public:
    TempFolder() {
        std::string tmpl =
            (std::filesystem::temp_directory_path() / "vandrel-test-XXXXXX").string();
        char* made = ::mkdtemp(tmpl.data());
        m_path = std::string(made ? made : tmpl.c_str()) + "/";
    }
    ~TempFolder() {
        std::error_code ec;
        // Give back write permission so that read-only fixtures can be removed.
        for (auto it = std::filesystem::recursive_directory_iterator(m_path, ec);
             it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(m_path, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + name; }

    // Writes a file (creating its folders) and returns its full path.
    std::string write(const std::string& name, const std::string& content) const {
        const std::string full = m_path + name;
        std::filesystem::create_directories(std::filesystem::path(full).parent_path());
        std::ofstream(full, std::ios::binary) << content;
        return full;
    }

private:
    std::string m_path;
};

inline std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The names in a folder, not below it; empty when it cannot be read.
inline std::set<std::string> NamesIn(const std::string& folder) {
    std::set<std::string> names;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(folder, ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        names.insert(it->path().filename().string());
    return names;
}

// Every path below a folder, relative to it.
inline std::set<std::string> EntriesBelow(const std::string& folder) {
    std::set<std::string> found;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
        found.insert(std::filesystem::relative(e.path(), folder).string());
    return found;
}
