#include "platform/WritableWhileRead.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// "<device> <inode> <mode> <mode while read> <path>" and a NUL: a path holds any byte but NUL.
std::string NoteLine(const struct stat& st, mode_t writable, const std::string& path) {
    char head[96];
    std::snprintf(head, sizeof head, "%llu %llu %o %o ", static_cast<unsigned long long>(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino),
                  static_cast<unsigned>(st.st_mode & 07777), static_cast<unsigned>(writable));
    return head + path + '\0';
}

// One write, appended: the workers note their files at the same time.
bool WriteNote(int folderFd, const std::string& line) {
    const std::string name(kModesNoteName);
    const int fd = ::openat(folderFd, name.c_str(),
                            O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    ::close(fd);
    return written;
}

// The name under which the kernel reaches what fd was opened on, whatever its path names now.
std::string ProcName(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

} // namespace

WritableWhileRead::WritableWhileRead(const std::string& path, int runFolderFd) {
    if (runFolderFd < 0 || path.empty())
        return;
    // The user's own links to a source are followed, once; what is judged and changed is the
    // file that open reached.
    m_fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
    struct stat st {};
    if (m_fd < 0 || ::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        (st.st_mode & S_IWUSR) != 0) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
        return;
    }
    m_opened = ProcName(m_fd);
    m_mode = st.st_mode & 07777;
    const mode_t writable = m_mode | S_IWUSR;
    // Known to both clean-ups before the mode changes.
    m_onSignal = std::make_unique<RestoreModeOnSignal>(m_opened, m_mode);
    {
        // The note and the change are both done before a signal's clean-up runs, or neither.
        const ModeChangeWindow window;
        m_changed = m_onSignal->Registered() && window.Open() &&
                    WriteNote(runFolderFd, NoteLine(st, writable, path)) &&
                    ::chmod(m_opened.c_str(), writable) == 0;
    }
    if (!m_changed)
        m_onSignal.reset();
}

WritableWhileRead::~WritableWhileRead() {
    if (m_changed)
        (void)::chmod(m_opened.c_str(), m_mode);
    m_onSignal.reset();
    if (m_fd >= 0)
        ::close(m_fd);
}

void PutBackNotedModes(int folderFd) {
    const std::string name(kModesNoteName);
    const int fd = ::openat(folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat noteSt {};
    std::string text;
    if (::fstat(fd, &noteSt) == 0 && S_ISREG(noteSt.st_mode) && noteSt.st_uid == ::geteuid()) {
        char buffer[65536];
        ssize_t n = 0;
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
            text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    std::size_t begin = 0;
    // A line cut short by the kill has no NUL: it never became a change of mode.
    for (std::size_t end = text.find('\0'); end != std::string::npos;
         begin = end + 1, end = text.find('\0', begin)) {
        const std::string line = text.substr(begin, end - begin);
        unsigned long long dev = 0;
        unsigned long long ino = 0;
        unsigned mode = 0;
        unsigned writable = 0;
        int consumed = 0;
        if (std::sscanf(line.c_str(), "%llu %llu %o %o %n", &dev, &ino, &mode, &writable,
                        &consumed) != 4 ||
            consumed <= 0 || static_cast<std::size_t>(consumed) >= line.size())
            continue;
        const std::string path = line.substr(static_cast<std::size_t>(consumed));
        // Opened once, then judged and changed as opened: the path may name another file now.
        const int file = ::open(path.c_str(), O_PATH | O_CLOEXEC);
        if (file < 0)
            continue;
        struct stat st {};
        if (::fstat(file, &st) == 0 && S_ISREG(st.st_mode) &&
            static_cast<unsigned long long>(st.st_dev) == dev &&
            static_cast<unsigned long long>(st.st_ino) == ino && (st.st_mode & 07777) == writable)
            (void)::chmod(ProcName(file).c_str(), static_cast<mode_t>(mode));
        ::close(file);
    }
}

} // namespace platform
