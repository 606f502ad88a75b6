/*
 * Gives the fuzz checks an abort that reports where a rule broke, and a copy of the input that can
 * be reached both by descriptor and by a /proc path. It also gives them temporary folders that are
 * emptied when their guard ends. PrivateFolder makes a new mkdtemp folder for each object.
 * ReusedFolder hands every guard the path of a single PrivateFolder, a function-local static made
 * at first use and removed at process exit. Both guards clear their folder with the same helper,
 * which first makes every entry writable.
 */
#include "FuzzSupport.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/mman.h>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace fuzz {

void Fail(const char* file, int line, const std::string& what) {
    std::fprintf(stderr, "%s:%d: rule broken: %s\n", file, line, what.c_str());
    std::fflush(stderr);
    std::abort();
}

std::string_view Bytes(const std::uint8_t* data, std::size_t size) {
    // An empty input gives an empty view without touching data.
    return size == 0 ? std::string_view()
                     : std::string_view(reinterpret_cast<const char*>(data), size);
}

MemoryFile::MemoryFile(const std::uint8_t* data, std::size_t size) {
    m_fd = ::memfd_create("fuzz-input", MFD_CLOEXEC);
    if (m_fd < 0)
        Fail(__FILE__, __LINE__, "memfd_create failed");
    std::size_t done = 0;
    // write may take fewer bytes than asked, so it repeats until all are in; a zero or negative
    // result aborts.
    while (done < size) {
        const ssize_t n = ::write(m_fd, data + done, size - done);
        if (n <= 0)
            Fail(__FILE__, __LINE__, "memfd write failed");
        done += static_cast<std::size_t>(n);
    }
    m_path = "/proc/self/fd/" + std::to_string(m_fd);
}

MemoryFile::~MemoryFile() {
    if (m_fd >= 0)
        ::close(m_fd);
}

int MemoryFile::Dup() const {
    // Opening the /proc path rather than calling dup gives a new open file with its own offset at
    // 0, while m_fd's offset sits at the end after the writes.
    const int fd = ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        Fail(__FILE__, __LINE__, "reopening the memory file failed");
    return fd;
}

namespace {

std::string MakeFolder() {
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/vandrel-fuzz-XXXXXX";
    if (!::mkdtemp(tmpl.data()))
        Fail(__FILE__, __LINE__, "mkdtemp failed in " + tmpl);
    return tmpl + "/";
}

// Everything below folder, made writable first so that no mode left by a run keeps it.
void RemoveBelow(const std::string& folder) {
    std::error_code ec;
    // The first pass adds owner read, write and search to every entry without following links, so
    // a folder a run left unwritable cannot stop remove_all; errors are ignored.
    for (auto it = fs::recursive_directory_iterator(folder, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec))
        fs::permissions(it->path(), fs::perms::owner_all,
                        fs::perm_options::add | fs::perm_options::nofollow, ec);
    // Only the contents go; the folder itself stays for the caller.
    for (const auto& entry : fs::directory_iterator(folder, ec))
        fs::remove_all(entry.path(), ec);
}

} // namespace

PrivateFolder::PrivateFolder() : m_path(MakeFolder()) {}

PrivateFolder::~PrivateFolder() {
    RemoveBelow(m_path);
    std::error_code ec;
    fs::remove(m_path, ec);
}

ReusedFolder::ReusedFolder() {
    // Built once per process.
    static const PrivateFolder folder;
    m_path = folder.Path();
}

ReusedFolder::~ReusedFolder() {
    RemoveBelow(m_path);
}

std::set<std::string> EntriesBelow(const std::string& folder) {
    std::set<std::string> found;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        found.insert(fs::relative(it->path(), folder).string());
    return found;
}

std::string ReadAll(const std::string& path, bool* exists) {
    std::ifstream in(path, std::ios::binary);
    // False when the file could not be opened.
    if (exists)
        *exists = static_cast<bool>(in);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteAll(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // flush fails if the write before it failed, so either failure aborts.
    if (!out.flush())
        Fail(__FILE__, __LINE__, "cannot write " + path);
}

bool Plant(const std::string& path, std::string_view bytes) {
    std::error_code ec;
    fs::create_directories(fs::path(path).parent_path(), ec);
    // A failure here returns false instead of aborting, e.g. when a file stands where a folder
    // must be made.
    if (ec)
        return false;
    WriteAll(path, bytes);
    return true;
}

} // namespace fuzz
