#pragma once

#include <grp.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <functional>
#include <string>

// Security cases run a part of the test as another local user: in a forked child that drops to
// that user (nobody by default) before it runs the check. Only root can switch.
inline bool CanRunAsOtherUser() {
    return ::geteuid() == 0;
}

inline constexpr uid_t kOtherUid = 65534;
inline constexpr gid_t kOtherGid = 65534;

// What the check returned: empty when it held, else what went wrong. The child never returns
// into the test program; it gets a private session folder of its own (XDG_RUNTIME_DIR, which
// the check may change) and is ended if it runs past limitSeconds.
inline std::string AsOtherUser(const std::function<std::string()>& check, uid_t uid = kOtherUid,
                               gid_t gid = kOtherGid, unsigned limitSeconds = 240) {
    std::string session = (std::filesystem::temp_directory_path() / "vandrel-user-XXXXXX").string();
    if (::mkdtemp(session.data()) == nullptr || ::chown(session.c_str(), uid, gid) != 0)
        return "no session folder for uid " + std::to_string(uid);
    struct RemoveSession {
        std::string path;
        ~RemoveSession() {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    } removeSession{session};
    int fds[2];
    if (::pipe(fds) != 0)
        return "no pipe";
    const pid_t child = ::fork();
    if (child < 0)
        return "no fork";
    if (child == 0) {
        ::close(fds[0]);
        ::alarm(limitSeconds);
        ::setenv("XDG_RUNTIME_DIR", session.c_str(), 1);
        std::string report;
        if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 ||
            ::setresuid(uid, uid, uid) != 0) {
            report = "cannot become uid " + std::to_string(uid);
        } else {
            try {
                report = check();
            } catch (const std::exception& e) {
                report = std::string("exception: ") + e.what();
            } catch (...) {
                report = "exception";
            }
        }
        std::size_t done = 0;
        while (done < report.size()) {
            const ssize_t n = ::write(fds[1], report.data() + done, report.size() - done);
            if (n <= 0)
                break;
            done += static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string report;
    char buffer[512];
    ssize_t n = 0;
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0)
        report.append(buffer, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        report += " (the child did not end normally)";
    return report;
}
