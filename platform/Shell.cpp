#include "platform/Shell.h"

#include "platform/Errors.h"
#include "platform/FileStream.h"
#include "platform/FileSys.h"
#include "platform/TextFile.h"

#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

extern char** environ;

namespace platform {

// What became of a spawned process, as its watcher reported it over the pipe.
struct SpawnOutcome {
    enum Kind { Started, ForkFailed, ChdirFailed, ExecFailed, Exited } kind;
    int value; // errno, or the wait status for Exited
};

// Gathers the watcher's report from the pipe, in as many reads as it takes.
class SpawnReport {
public:
    // Reads what is there; true once the report is whole or the pipe has closed. With a
    // descriptor in non-blocking mode, false when it has to be asked again later.
    bool Take(int fd) {
        while (m_got < sizeof m_msg) {
            const ssize_t n = ::read(fd, m_msg + m_got, sizeof m_msg - m_got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return false;
            if (n <= 0)
                return true;
            m_got += static_cast<std::size_t>(n);
        }
        return true;
    }

    // A pipe closed without a whole report: the program was started.
    SpawnOutcome Result() const {
        if (m_got < sizeof m_msg)
            return {SpawnOutcome::Started, 0};
        int value = 0;
        std::memcpy(&value, m_msg + 1, sizeof value);
        switch (m_msg[0]) {
        case 'F':
            return {SpawnOutcome::ForkFailed, value};
        case 'D':
            return {SpawnOutcome::ChdirFailed, value};
        case 'E':
            return {SpawnOutcome::ExecFailed, value};
        default:
            return {SpawnOutcome::Exited, value};
        }
    }

private:
    char m_msg[1 + sizeof(int)] = {};
    std::size_t m_got = 0;
};

namespace {

constexpr const char* kDefaultOpener = "xdg-open";
// How long an opener may take before we take it to be showing the file itself.
constexpr int kOpenerVerdictMs = 5000;
int g_openerVerdictMs = kOpenerVerdictMs;

std::string& documentOpener() {
    static std::string opener = kDefaultOpener;
    return opener;
}

std::string searchPath(const std::string& name) {
    if (name.find('/') != std::string::npos)
        return name;
    const char* env = std::getenv("PATH");
    const std::string path = env ? env : "/usr/local/bin:/usr/bin:/bin";
    std::size_t i = 0;
    for (;;) {
        const std::size_t j = path.find(':', i);
        std::string dir = path.substr(i, j == std::string::npos ? std::string::npos : j - i);
        if (dir.empty())
            dir = ".";
        const std::string candidate = dir + "/" + name;
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        if (j == std::string::npos)
            return {};
        i = j + 1;
    }
}

void report(int fd, char kind, int value) {
    char msg[1 + sizeof(int)];
    msg[0] = kind;
    std::memcpy(msg + 1, &value, sizeof value);
    [[maybe_unused]] const ssize_t w = ::write(fd, msg, sizeof msg);
}

// Runs path with argv in its own session, never as our child: we fork a helper that forks
// the session leader and leaves at once, so nothing is left for us to reap. With waitForExit
// the leader runs the program as its child and reports its exit status.
// Between fork and exec only async-signal-safe calls are made: everything is prepared here.
// Gives the read end of the pipe that carries the report (closed at the exec without
// waitForExit, at the report with it), or -1 with the failure in failure.
int startSpawn(const std::string& path, const std::vector<std::string>& argv,
               const std::string& folder, bool waitForExit, SpawnOutcome& failure) {
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const char* file = path.c_str();
    const char* dir = folder.empty() ? nullptr : folder.c_str();

    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        failure = {SpawnOutcome::ForkFailed, errno};
        return -1;
    }

    const pid_t helper = ::fork();
    if (helper < 0) {
        const int err = errno;
        ::close(fds[0]);
        ::close(fds[1]);
        failure = {SpawnOutcome::ForkFailed, err};
        return -1;
    }
    if (helper == 0) {
        const pid_t leader = ::fork();
        if (leader < 0)
            report(fds[1], 'F', errno);
        if (leader != 0)
            ::_exit(0);
        ::setsid();
        // Once we have stopped listening, the report must fail quietly.
        ::signal(SIGPIPE, SIG_IGN);
        const pid_t child = waitForExit ? ::fork() : 0;
        if (child < 0) {
            report(fds[1], 'F', errno);
            ::_exit(0);
        }
        if (child == 0) {
            sigset_t none;
            ::sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            ::signal(SIGPIPE, SIG_DFL);
            if (dir != nullptr && ::chdir(dir) != 0) {
                report(fds[1], 'D', errno);
                ::_exit(127);
            }
            ::execve(file, args.data(), environ);
            report(fds[1], 'E', errno);
            ::_exit(127);
        }
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        report(fds[1], 'X', status);
        ::_exit(0);
    }

    ::close(fds[1]);
    // The helper only forks and leaves.
    int helperStatus = 0;
    while (::waitpid(helper, &helperStatus, 0) < 0 && errno == EINTR) {
    }
    return fds[0];
}

// Runs a program to its exec and gives what became of it.
SpawnOutcome spawnProgram(const std::string& path, const std::vector<std::string>& argv,
                          const std::string& folder) {
    SpawnOutcome failure{SpawnOutcome::ForkFailed, 0};
    const int fd = startSpawn(path, argv, folder, false, failure);
    if (fd < 0)
        return failure;
    SpawnReport reader;
    while (!reader.Take(fd)) {
    }
    ::close(fd);
    return reader.Result();
}

// Codes that both launchers give alike; nullopt for an exec failure or an exit status.
std::optional<int> launchCode(const SpawnOutcome& o) {
    switch (o.kind) {
    case SpawnOutcome::Started:
        return ShellOk;
    case SpawnOutcome::ForkFailed:
        return ShellNotEnoughMemory;
    case SpawnOutcome::ChdirFailed:
        return ShellPathNotFound;
    default:
        return std::nullopt;
    }
}

// The document opener's verdict.
int openerCode(const SpawnOutcome& o) {
    if (const auto code = launchCode(o))
        return *code;
    if (o.kind != SpawnOutcome::Exited || !WIFEXITED(o.value))
        return ShellNoAssociation;
    switch (WEXITSTATUS(o.value)) {
    case 0:
        return ShellOk;
    case 2:
        return ShellFileNotFound;
    default:
        return ShellNoAssociation;
    }
}

bool looksLikeUrl(const std::string& s) {
    // A scheme of two letters or more, so that "c:name" stays a file name.
    std::size_t i = 0;
    while (i < s.size() && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '+' ||
                            s[i] == '-' || s[i] == '.'))
        ++i;
    return i >= 2 && i < s.size() && s[i] == ':' && std::isalpha(static_cast<unsigned char>(s[0]));
}

bool folderMissing(const std::string& folder) {
    return !folder.empty() && !DirectoryExists(folder);
}

} // namespace

void SetDocumentOpener(const std::string& program) {
    documentOpener() = program.empty() ? std::string(kDefaultOpener) : program;
}

int OpenerVerdictMs() {
    return g_openerVerdictMs;
}

void SetOpenerVerdictMs(int ms) {
    g_openerVerdictMs = ms > 0 ? ms : kOpenerVerdictMs;
}

ShellOpening::ShellOpening(int code) : m_code(code) {}

ShellOpening::ShellOpening(ShellOpening&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_code(other.m_code),
      m_reader(std::move(other.m_reader)) {}

ShellOpening& ShellOpening::operator=(ShellOpening&& other) noexcept {
    if (this != &other) {
        close();
        m_fd = std::exchange(other.m_fd, -1);
        m_code = other.m_code;
        m_reader = std::move(other.m_reader);
    }
    return *this;
}

ShellOpening::~ShellOpening() {
    close();
}

void ShellOpening::close() {
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_reader.reset();
}

void ShellOpening::ReadReport() {
    if (m_fd < 0 || !m_reader->Take(m_fd))
        return;
    m_code = openerCode(m_reader->Result());
    close();
}

void ShellOpening::StopWaiting() {
    if (m_fd < 0)
        return;
    m_code = ShellOk;
    close();
}

ShellOpening BeginOpenDocument(const std::string& target, const std::string& folder) {
    if (folderMissing(folder))
        return ShellOpening(ShellPathNotFound);
    const std::string opener = searchPath(documentOpener());
    if (opener.empty())
        return ShellOpening(ShellNoAssociation);
    // A name that begins with "-" would be read as an option.
    const std::string arg = !target.empty() && target[0] == '-' ? "./" + target : target;
    SpawnOutcome failure{SpawnOutcome::ForkFailed, 0};
    const int fd = startSpawn(opener, {documentOpener(), arg}, folder, true, failure);
    if (fd < 0)
        return ShellOpening(openerCode(failure));
    // Read by whoever watches it, who must never block on it.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    ShellOpening opening(ShellOk);
    opening.m_fd = fd;
    opening.m_reader = std::make_unique<SpawnReport>();
    return opening;
}

int AwaitVerdict(ShellOpening& opening) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(OpenerVerdictMs());
    while (!opening.Decided()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            opening.StopWaiting();
            break;
        }
        pollfd p{opening.Fd(), POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) > 0)
            opening.ReadReport();
    }
    return opening.Code();
}

int OpenDocument(const std::string& target, const std::string& folder) {
    ShellOpening opening = BeginOpenDocument(target, folder);
    return AwaitVerdict(opening);
}

int StartProgram(const std::string& program, const std::vector<std::string>& args,
                 const std::string& folder) {
    if (folderMissing(folder))
        return ShellPathNotFound;
    if (program.empty())
        return ShellFileNotFound;
    const std::string path = searchPath(program);
    if (path.empty())
        return ShellFileNotFound;
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    const SpawnOutcome o = spawnProgram(path, argv, folder);
    if (const auto code = launchCode(o))
        return *code;
    if (o.kind != SpawnOutcome::ExecFailed)
        return ShellOk;
    switch (o.value) {
    case ENOENT:
    case ENOTDIR:
        return ShellFileNotFound;
    case ENOMEM:
        return ShellNotEnoughMemory;
    default:
        return ShellBadFormat;
    }
}

bool IsProgramFile(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || ::access(path.c_str(), X_OK) != 0)
        return false;
    char head[4] = {};
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const ssize_t n = ::read(fd, head, sizeof head);
    ::close(fd);
    return (n >= 2 && head[0] == '#' && head[1] == '!') || (n == 4 && std::memcmp(head,
                                                                                  "\x7f"
                                                                                  "ELF",
                                                                                  4) == 0);
}

ShellOpening BeginShellOpen(const std::string& file, const std::vector<std::string>& args,
                            const std::string& folder) {
    if (folderMissing(folder))
        return ShellOpening(ShellPathNotFound);
    if (file.empty())
        return ShellOpening(ShellFileNotFound);
    const bool url = looksLikeUrl(file);
    std::string target = file;
    if (file[0] != '/' && !folder.empty() && !url)
        target = IncludeTrailingPathDelimiter(folder) + file;
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0) {
        if (IsProgramFile(target))
            return ShellOpening(StartProgram(target, args, folder));
        return BeginOpenDocument(target, folder);
    }
    return url ? BeginOpenDocument(file, folder) : ShellOpening(ShellFileNotFound);
}

int ShellOpen(const std::string& file, const std::vector<std::string>& args,
              const std::string& folder) {
    ShellOpening opening = BeginShellOpen(file, args, folder);
    return AwaitVerdict(opening);
}

std::string ShellErrorText(int code, const std::string& file, const std::string& folder) {
    switch (code) {
    case 0:
    case 8:
        return "Mémoire insuffisante pour ouvrir le fichier " + file;
    case 2:
        return "Impossible de trouver le fichier " + file;
    case 3:
        return "Le chemin d'accès n'est pas valide " + folder;
    case 11:
        return "Le programme ne peut être lancé";
    case 26:
        return "Violation d'accès";
    case 27:
    case 31:
        return "Aucune extension n'est associée à ce fichier";
    case 28:
    case 29:
    case 32:
        return "La transaction DDE à échouée";
    case 30:
        return "Une autre application DDE utilise ce fichier";
    default:
        return {};
    }
}

std::string DesktopStringValue(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case ' ':
            // Readers strip blanks that begin a value.
            out += i == 0 ? "\\s" : " ";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string DesktopExecArgument(const std::string& arg) {
    // Quoting first, then the string escapes: readers undo them in the other order.
    std::string quoted = "\"";
    for (const char c : arg) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        if (c == '%')
            quoted += '%';
        quoted += c;
    }
    quoted += '"';
    return DesktopStringValue(quoted);
}

int WriteDesktopEntry(const std::string& file, const std::string& name,
                      const std::string& program) {
    const std::string folder = ExtractFilePath(file);
    if (!folder.empty() && !ForceDirectories(folder))
        return errno ? errno : EIO;
    const std::string text = "[Desktop Entry]\nType=Application\nName=" + DesktopStringValue(name) +
                             "\nExec=" + DesktopExecArgument(program) + "\n";
    return ReplaceFileWhole(file, text);
}

int RenameNoReplace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    const int err = errno;
    if (err != EINVAL && err != ENOSYS && err != ENOTSUP)
        return err;
    return RenameNoReplaceByLink(from, to);
}

int RenameNoReplaceByLink(const std::string& from, const std::string& to) {
    if (::link(from.c_str(), to.c_str()) == 0) {
        if (::unlink(from.c_str()) != 0) {
            const int err = errno;
            ::unlink(to.c_str());
            return err;
        }
        return 0;
    }
    const int err = errno;
    // Folders, and file systems without hard links: a checked rename is the best left.
    if (err == EPERM || err == ENOTSUP || err == EMLINK) {
        struct stat st {};
        if (::lstat(to.c_str(), &st) == 0)
            return EEXIST;
        if (::lstat(from.c_str(), &st) != 0)
            return errno;
        return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
    }
    return err;
}

} // namespace platform
