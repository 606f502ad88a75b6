/*
 * Keeps a list file for each process in the runtime folder, holding the absolute paths of hidden
 * temp files that are about to be made, each path followed by a NUL. NotedHiddenFile turns its
 * folder descriptor into a path through /proc/self/fd and adds the entry through the List
 * singleton. Its destructor counts the entry down, and the list is emptied once none is live. The
 * list file holds an exclusive flock for as long as its descriptors are open. RemoveDeadIn, run by
 * the first Make and by RemoveDeadWritersFiles, takes each list whose lock is free, removes the
 * noted files that still pass the name, owner and type checks, and unlinks the list. A mutex
 * guards the list state, and a change of pid after a fork makes a new list.
 */
#include "platform/HiddenFiles.h"

#include "platform/AtomicFile.h"
#include "platform/Errors.h"
#include "platform/FileSys.h"
#include "platform/SignalCleanup.h"
#include "platform/XdgDirs.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

constexpr std::string_view kListPrefix = "vandrel-hidden-";
constexpr std::string_view kListSuffix = ".list";
// List names are the prefix, twelve random characters and the suffix: 15 + 12 + 5 = 32 characters,
// which is the length IsListName checks first.
constexpr std::size_t kRandomLength = 12;

// True only for exactly twelve ASCII letters or digits; the ranges are tested directly, so the
// locale plays no part.
bool IsRandom(std::string_view part) {
    if (part.size() != kRandomLength)
        return false;
    for (const char c : part)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return false;
    return true;
}

// The length test comes first, so the substring handed to IsRandom always lies within the name.
bool IsListName(std::string_view name) {
    return name.size() == kListPrefix.size() + kRandomLength + kListSuffix.size() &&
           name.starts_with(kListPrefix) && name.ends_with(kListSuffix) &&
           IsRandom(name.substr(kListPrefix.size(), kRandomLength));
}

// The folder an open descriptor stands for, as the kernel names it; "" when it cannot say.
std::string FolderOf(int folderFd) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", folderFd);
    char target[4096];
    const ssize_t n = ::readlink(link, target, sizeof target);
    // readlink does not end its text with a NUL and cuts it silently when the buffer is full, so a
    // result that fills the buffer is refused; so is a target that is not an absolute path.
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target || target[0] != '/')
        return {};
    return std::string(target, static_cast<std::size_t>(n));
}

// Removes one noted file: a regular file of this user under a name of the hidden form.
bool RemoveNoted(const std::string& path) {
    // Entries come from another process's list, so each one is checked again here. The folder is
    // opened and the file is checked and removed relative to it; with AT_SYMLINK_NOFOLLOW a link
    // under the noted name is seen as a link, not as a regular file, and is left.
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos || !path.starts_with('/'))
        return false;
    const std::string name = path.substr(slash + 1);
    if (!IsHiddenTempName(name))
        return false;
    // For "/.a.abcdefghijkl.tmp" the last slash is at 0 and the folder is "/"; otherwise the
    // folder is everything before the last slash.
    const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return false;
    struct stat st {};
    const bool removed = ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                         S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
                         ::unlinkat(dir, name.c_str(), 0) == 0;
    ::close(dir);
    return removed;
}

// Skips the list named own; own is empty when called by RemoveDeadWritersFiles. This process's own
// list is still locked through its other descriptor, so the flock below fails on it and the list
// stays.
int RemoveDeadIn(int runtimeFd, const std::string& own) {
    int removed = 0;
    for (const std::string& name : NamesInFolder(runtimeFd)) {
        if (!IsListName(name) || name == own)
            continue;
        const int fd =
            ::openat(runtimeFd, name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        // Only a regular file of this user whose exclusive lock can be taken at once counts as
        // dead; O_NOFOLLOW refuses a link and O_NONBLOCK keeps a special file from blocking the
        // open.
        struct stat st {};
        // A free lock: its process is gone.
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            std::string text;
            char buffer[65536];
            ssize_t n = 0;
            while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
                text.append(buffer, static_cast<std::size_t>(n));
            // Each entry ends in a NUL, so text after the last NUL, from a write that did not
            // finish, is never used. The list is unlinked while still locked, and the lock goes
            // with the close.
            std::size_t begin = 0;
            for (std::size_t end = text.find('\0'); end != std::string::npos;
                 begin = end + 1, end = text.find('\0', begin))
                if (RemoveNoted(text.substr(begin, end - begin)))
                    ++removed;
            ::unlinkat(runtimeFd, name.c_str(), 0);
        }
        ::close(fd);
    }
    return removed;
}

// This process's list, made at its first note; a child made by fork makes its own, since the
// list it inherits stays locked by its parent.
class List {
public:
    // Built once, on first use; C++ makes this initialisation thread-safe.
    static List& Get() {
        static List list;
        return list;
    }

    // m_pid is 0 until the first list is made and differs after a fork, so either case makes a new
    // list. There is one write per entry on an O_APPEND descriptor. m_live counts only the writes
    // that went through whole, and a false return keeps the caller from calling Forget.
    bool Note(const std::string& path) {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (m_pid != ::getpid())
            Make();
        if (m_fd < 0)
            return false;
        const std::string entry = path + '\0';
        if (::write(m_fd, entry.data(), entry.size()) != static_cast<ssize_t>(entry.size()))
            return false;
        ++m_live;
        return true;
    }

    // The pid test keeps a child from emptying, through the descriptor it inherited, the list its
    // parent still holds.
    void Forget() {
        const std::lock_guard<std::mutex> lock(m_mutex);
        // Nothing noted is alive any more: the list starts again, so it never grows long.
        if (--m_live == 0 && m_fd >= 0 && m_pid == ::getpid())
            (void)::ftruncate(m_fd, 0);
    }

private:
    List() = default;

    // first is true only for the process's first list, not for one made after a fork, and only
    // then are dead lists swept. Closing an inherited descriptor leaves the parent's lock in
    // place, since flock keeps it until every descriptor of that open file is closed.
    void Make() {
        const bool first = m_pid == 0;
        m_pid = ::getpid();
        m_live = 0;
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
        m_onSignal.reset();
        std::string folder;
        const int dir = OpenRuntimeFolder(folder);
        if (dir < 0)
            return;
        // Up to 100 names are tried. EEXIST moves on to a new random name; any other failure, or
        // RandomPart throwing, gives up and leaves m_fd at -1, so nothing is noted.
        for (int attempt = 0; attempt < 100 && m_fd < 0; ++attempt) {
            std::string name;
            try {
                name = std::string(kListPrefix) + RandomPart() + std::string(kListSuffix);
            } catch (const Error&) {
                break;
            }
            // The signal clean-up for the name is made before the file is created; an attempt that
            // fails drops it with the iteration.
            auto onSignal = std::make_unique<RemoveOnSignal>(folder + name);
            const int fd =
                ::openat(dir, name.c_str(),
                         O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd < 0) {
                if (errno == EEXIST)
                    continue;
                break;
            }
            if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
                ::close(fd);
                ::unlinkat(dir, name.c_str(), 0);
                break;
            }
            m_fd = fd;
            m_name = name;
            m_onSignal = std::move(onSignal);
        }
        // The new list's name is passed so that the sweep skips it.
        if (m_fd >= 0 && first)
            RemoveDeadIn(dir, m_name);
        ::close(dir);
    }

    std::mutex m_mutex;
    pid_t m_pid = 0;
    int m_fd = -1;
    std::string m_name;
    // The number of entries noted and not yet forgotten; at 0 the list is truncated.
    int m_live = 0;
    std::unique_ptr<RemoveOnSignal> m_onSignal;
};

} // namespace

// At least 19 characters: a dot, one name character, a dot, twelve random characters and ".tmp".
// For ".a.abcdefghijkl.tmp" (19), randomStart is 19 - 4 - 12 = 3; name[2] is the dot and 2 > 1, so
// the name part is not empty.
bool IsHiddenTempName(std::string_view name) {
    constexpr std::string_view kTmp = ".tmp";
    if (name.size() < 1 + 1 + 1 + kRandomLength + kTmp.size() || name[0] != '.' ||
        !name.ends_with(kTmp))
        return false;
    const std::size_t randomStart = name.size() - kTmp.size() - kRandomLength;
    return name[randomStart - 1] == '.' && randomStart - 1 > 1 &&
           IsRandom(name.substr(randomStart, kRandomLength));
}

// The path is built from what the kernel says the folder is. When it cannot say, or the name is
// not of the hidden form, m_noted stays false.
NotedHiddenFile::NotedHiddenFile(int folderFd, const std::string& name) {
    const std::string folder = FolderOf(folderFd);
    if (folder.empty() || !IsHiddenTempName(name))
        return;
    m_noted = List::Get().Note((folder == "/" ? folder : folder + "/") + name);
}

// Forget answers only a Note that succeeded, which keeps m_live equal to the entries still live.
NotedHiddenFile::~NotedHiddenFile() {
    if (m_noted)
        List::Get().Forget();
}

int RemoveDeadWritersFiles() {
    std::string folder;
    const int dir = OpenRuntimeFolder(folder);
    if (dir < 0)
        return 0;
    const int removed = RemoveDeadIn(dir, {});
    ::close(dir);
    return removed;
}

} // namespace platform
