#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

// What the fuzz checks share. A check that finds a broken rule prints it and aborts, which
// libFuzzer records as a crash and the replay test as a failed case.
namespace fuzz {

[[noreturn]] void Fail(const char* file, int line, const std::string& what);

#define FUZZ_CHECK(condition, what)                                                                \
    do {                                                                                           \
        if (!(condition))                                                                          \
            ::fuzz::Fail(__FILE__, __LINE__, std::string(#condition ": ") + (what));               \
    } while (0)

std::string_view Bytes(const std::uint8_t* data, std::size_t size);

// The input held in an anonymous memory file, so the readers get a real descriptor and a path
// without the cost of a disk file per run.
class MemoryFile {
public:
    MemoryFile(const std::uint8_t* data, std::size_t size);
    ~MemoryFile();
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    // A new descriptor of the file, read from its start.
    int Dup() const;
    // "/proc/self/fd/N".
    const std::string& Path() const { return m_path; }

private:
    int m_fd = -1;
    std::string m_path;
};

// A fresh folder of the check's own (below $TMPDIR, else /tmp), removed with all it holds.
class PrivateFolder {
public:
    PrivateFolder();
    ~PrivateFolder();
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;

    // Ends in "/".
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

// A folder of the process's own at one path over all runs, made at first use and removed at exit;
// each guard empties it when it ends. For a check that must hand the folder to its code through
// the environment: setting a new value at every run leaks an environment string each time (the C
// library keeps them), and then libFuzzer looks for leaks after every run.
class ReusedFolder {
public:
    ReusedFolder();
    ~ReusedFolder();
    ReusedFolder(const ReusedFolder&) = delete;
    ReusedFolder& operator=(const ReusedFolder&) = delete;

    // Ends in "/".
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

// Every entry below folder (files, links, folders), as paths relative to it; links not followed.
std::set<std::string> EntriesBelow(const std::string& folder);
// The file's bytes; empty when it cannot be read. exists tells them apart.
std::string ReadAll(const std::string& path, bool* exists = nullptr);
void WriteAll(const std::string& path, std::string_view bytes);
// Writes bytes at path, making its folders first; false when they cannot be made.
bool Plant(const std::string& path, std::string_view bytes);

} // namespace fuzz
