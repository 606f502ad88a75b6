#include "platform/RunFolder.h"

#include "platform/FileSys.h"
#include "platform/InPlaceWrite.h"
#include "platform/WritableWhileRead.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// Deep enough for any folder a run makes below its own.
constexpr int kDepth = 8;

std::string RandomPart(std::size_t length) {
    static constexpr char kAlphabet[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string bytes(length, '\0');
    std::size_t got = 0;
    while (got < length) {
        const ssize_t n = ::getrandom(bytes.data() + got, length - got, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw FileCreateError("getrandom", errno);
        }
        got += static_cast<std::size_t>(n);
    }
    for (char& c : bytes)
        c = kAlphabet[static_cast<unsigned char>(c) % 62];
    return bytes;
}

bool IsRunFolderName(std::string_view name) {
    if (name.size() != RunFolder::kPrefix.size() + RunFolder::kRandomLength ||
        !name.starts_with(RunFolder::kPrefix))
        return false;
    for (const char c : name.substr(RunFolder::kPrefix.size()))
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return false;
    return true;
}

// A relative path of plain names, none of them "." or "..", that is not the lock's.
bool IsRunFileName(std::string_view name) {
    if (name.empty() || name == RunFolder::kLockName || name == kModesNoteName ||
        name.find('\0') != std::string_view::npos)
        return false;
    std::size_t begin = 0;
    while (begin <= name.size()) {
        std::size_t end = name.find('/', begin);
        if (end == std::string_view::npos)
            end = name.size();
        const std::string_view part = name.substr(begin, end - begin);
        if (part.empty() || part == "." || part == "..")
            return false;
        begin = end + 1;
    }
    return true;
}

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The name in the folder still is the open file.
bool StillNamed(int dirFd, const std::string& name, int fd) {
    struct stat named {};
    struct stat open {};
    return ::fstatat(dirFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           ::fstat(fd, &open) == 0 && SameFile(named, open);
}

// Removes what a run of ours may leave in a folder: files, links (never followed) and folders
// of them, all of this user. Anything else stays, and so does keep. True when nothing else is
// left.
bool RemoveContents(int dirFd, int depth, std::string_view keep) {
    const uid_t uid = ::geteuid();
    bool empty = true;
    for (const std::string& name : NamesInFolder(dirFd)) {
        if (name == keep)
            continue;
        struct stat st {};
        if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            empty = empty && errno == ENOENT;
            continue;
        }
        if (st.st_uid != uid) {
            empty = false;
            continue;
        }
        if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) {
            if (::unlinkat(dirFd, name.c_str(), 0) != 0 && errno != ENOENT)
                empty = false;
        } else if (S_ISDIR(st.st_mode) && depth > 0) {
            const int sub =
                ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            bool subEmpty = false;
            if (sub >= 0) {
                struct stat opened {};
                subEmpty = ::fstat(sub, &opened) == 0 && SameFile(opened, st) &&
                           RemoveContents(sub, depth - 1, {});
                ::close(sub);
            }
            if (!subEmpty || ::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) != 0)
                empty = false;
        } else {
            empty = false;
        }
    }
    return empty;
}

// A run killed while it wrote a file in place from a whole copy of it: the copy stays while
// the file is not whole.
bool KeepsNeededCopy(int fd) {
    for (const std::string& name : NamesInFolder(fd))
        if (CopyStillNeeded(fd, name))
            return true;
    return false;
}

// One folder of the work folder, when it is a dead run's.
void RemoveIfLeftover(int workFd, const std::string& name) {
    struct stat st {};
    if (!IsRunFolderName(name) || ::fstatat(workFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return;
    const int fd = ::openat(workFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || !SameFile(opened, st)) {
        ::close(fd);
        return;
    }
    const std::string lockName(RunFolder::kLockName);
    const int lock = ::openat(fd, lockName.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (lock >= 0) {
        struct stat lockSt {};
        // A free lock: its run is gone, whatever became of its process id.
        if (::fstat(lock, &lockSt) == 0 && S_ISREG(lockSt.st_mode) &&
            lockSt.st_uid == ::geteuid() && ::flock(lock, LOCK_EX | LOCK_NB) == 0) {
            // Sources a kill left writable are read-only again before their note goes.
            PutBackNotedModes(fd);
            // The lock goes last: until then no other run takes the folder for a live one's.
            if (!KeepsNeededCopy(fd) && RemoveContents(fd, kDepth, lockName)) {
                ::unlinkat(fd, lockName.c_str(), 0);
                ::unlinkat(workFd, name.c_str(), AT_REMOVEDIR);
            }
        }
        ::close(lock);
    } else if (errno == ENOENT) {
        // A run makes its lock before anything else and removes it after everything else: a
        // folder with no lock is being made, or, when something is in it, was left by a run
        // that a signal ended while it held a file the handler did not know.
        PutBackNotedModes(fd);
        if (!NamesInFolder(fd).empty() && !KeepsNeededCopy(fd) && RemoveContents(fd, kDepth, {}))
            ::unlinkat(workFd, name.c_str(), AT_REMOVEDIR);
    }
    ::close(fd);
}

std::string WithSlash(const std::string& folder) {
    if (folder.empty())
        return "./";
    return folder.back() == '/' ? folder : folder + "/";
}

int OpenWorkFolder(const std::string& work) {
    const int fd = ::open(work.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        throw RunFolderError(work, errno);
    return fd;
}

void RemoveLeftoversIn(int workFd) {
    for (const std::string& name : NamesInFolder(workFd))
        RemoveIfLeftover(workFd, name);
}

} // namespace

RunFolderError::RunFolderError(const std::string& workFolder, int sysError)
    : Error("Impossible de créer un dossier dans le dossier temporaire < " + workFolder + " > :\r" +
                SystemErrorText(sysError),
            sysError) {}

RunFolderChangedError::RunFolderChangedError(const std::string& folder)
    : Error("Le dossier de travail < " + folder +
                " > a été modifié par un autre programme pendant l'opération,\r"
                "Opération annulée.",
            ESTALE) {}

bool RunFolder::SafeWorkFolder(const std::string& workFolder) {
    struct stat st {};
    if (workFolder.find('\0') != std::string::npos ||
        ::stat(WithSlash(workFolder).c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    if (st.st_mode & S_ISVTX)
        return true;
    return !FolderWritableByOthers(st.st_mode, st.st_gid);
}

void RunFolder::CheckIntact() const {
    struct stat named {};
    struct stat open {};
    const std::string path = m_path.substr(0, m_path.size() - 1);
    if (::lstat(path.c_str(), &named) != 0 || !S_ISDIR(named.st_mode) ||
        ::fstat(m_fd, &open) != 0 || !SameFile(named, open))
        throw RunFolderChangedError(m_path);
}

void RunFolder::CheckIntact(const std::string& name, const FileIdentity& made) const {
    CheckIntact();
    struct stat named {};
    if (!IsRunFileName(name) || ::fstatat(m_fd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(named.st_mode) || static_cast<std::uint64_t>(named.st_dev) != made.device ||
        static_cast<std::uint64_t>(named.st_ino) != made.inode)
        throw RunFolderChangedError(m_path);
}

void RunFolder::RemoveLeftovers(const std::string& workFolder) {
    const int fd = ::open(WithSlash(workFolder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    RemoveLeftoversIn(fd);
    ::close(fd);
}

RunFolder::RunFolder(const std::string& workFolder) {
    const std::string work = WithSlash(workFolder);
    m_workFd = OpenWorkFolder(work);
    RemoveLeftoversIn(m_workFd);
    try {
        Make(work);
    } catch (...) {
        ::close(m_workFd);
        throw;
    }
}

void RunFolder::Make(const std::string& work) {
    using Kind = RemoveOnSignal::Kind;
    const std::string lockName(kLockName);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = std::string(kPrefix) + RandomPart(kRandomLength);
        // Known to the signal clean-up before they exist: a signal at any moment leaves nothing.
        auto folderOnSignal = std::make_unique<RemoveOnSignal>(work + name, Kind::Folder);
        auto lockOnSignal = std::make_unique<RemoveOnSignal>(work + name + "/" + lockName);
        // The handler gives the modes back before it removes their note.
        auto noteOnSignal =
            std::make_unique<RemoveOnSignal>(work + name + "/" + std::string(kModesNoteName));
        // At most 0700 whatever the umask; nobody else can enter it from the start.
        if (::mkdirat(m_workFd, name.c_str(), 0700) != 0) {
            if (errno == EEXIST)
                continue;
            throw RunFolderError(work, errno);
        }
        const int fd =
            ::openat(m_workFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            const int err = errno;
            ::unlinkat(m_workFd, name.c_str(), AT_REMOVEDIR);
            throw RunFolderError(work, err);
        }
        (void)::fchmod(fd, 0700);
        const int lock = ::openat(fd, lockName.c_str(),
                                  O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (lock < 0) {
            const int err = errno;
            ::close(fd);
            ::unlinkat(m_workFd, name.c_str(), AT_REMOVEDIR);
            throw RunFolderError(work, err);
        }
        // Held by another run that took the folder for a dead one's in the moment before we
        // locked it: that run removes it. A file system without locks lets the run go on; its
        // folder is then never taken for a dead run's.
        const bool taken = ::flock(lock, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        if (taken || !StillNamed(m_workFd, name, fd) || !StillNamed(fd, lockName, lock)) {
            ::close(lock);
            ::close(fd);
            continue;
        }
        m_name = name;
        m_path = work + name + "/";
        m_fd = fd;
        m_lockFd = lock;
        m_onSignal.push_back(std::move(folderOnSignal));
        m_onSignal.push_back(std::move(lockOnSignal));
        m_onSignal.push_back(std::move(noteOnSignal));
        return;
    }
    throw RunFolderError(work, EEXIST);
}

RunFolder::~RunFolder() {
    const std::string lockName(kLockName);
    // Something that cannot be removed keeps the lock file, so that a later run finishes the job.
    if (RemoveContents(m_fd, kDepth, lockName)) {
        ::unlinkat(m_fd, lockName.c_str(), 0);
        ::unlinkat(m_workFd, m_name.c_str(), AT_REMOVEDIR);
    }
    ::close(m_lockFd);
    ::close(m_fd);
    ::close(m_workFd);
    while (!m_onSignal.empty())
        m_onSignal.pop_back();
}

void RunFolder::Register(const std::string& path, RemoveOnSignal::Kind kind) {
    if (m_registered.insert(path).second)
        m_onSignal.push_back(std::make_unique<RemoveOnSignal>(path, kind));
}

std::string RunFolder::File(const std::string& name) {
    if (!IsRunFileName(name))
        throw FileCreateError(m_path + name, EINVAL);
    const std::string path = m_path + name;
    Register(path, RemoveOnSignal::Kind::File);
    return path;
}

FileStream RunFolder::CreateFile(const std::string& name) {
    const std::string path = File(name);
    // Nobody else can put anything here: what lies under the name is ours.
    if (::unlinkat(m_fd, name.c_str(), 0) != 0 && errno != ENOENT && errno != EISDIR)
        throw FileCreateError(path, errno);
    const int fd =
        ::openat(m_fd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        throw FileCreateError(path, errno);
    return FileStream(fd, path);
}

std::string RunFolder::Folder(const std::string& name) {
    if (!IsRunFileName(name))
        throw FileCreateError(m_path + name, EINVAL);
    const std::string path = m_path + name;
    if (::mkdirat(m_fd, name.c_str(), 0700) != 0 && errno != EEXIST)
        throw FileCreateError(path, errno);
    Register(path, RemoveOnSignal::Kind::Folder);
    return path + "/";
}

} // namespace platform
