#pragma once

#include <functional>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

// The user that security cases run as: "nobody", who owns nothing of the test's.
inline constexpr uid_t kAnotherUid = 65534;
inline constexpr gid_t kAnotherGid = 65534;

// Runs the check in a forked child as kAnotherUid/kAnotherGid without supplementary groups.
// 1 when it held, 0 when it did not (or the child hung past the limit and was ended), -1 when
// this process cannot switch users (not root). The child ends with _exit: it neither runs the
// test program's exit handlers nor reports to the test framework; say why it failed on stderr.
inline int RunAsAnotherUser(const std::function<bool()>& check, unsigned limitSeconds = 60) {
    if (::geteuid() != 0)
        return -1;
    const pid_t child = ::fork();
    if (child < 0)
        return 0;
    if (child == 0) {
        ::alarm(limitSeconds);
        if (::setgroups(0, nullptr) != 0 ||
            ::setresgid(kAnotherGid, kAnotherGid, kAnotherGid) != 0 ||
            ::setresuid(kAnotherUid, kAnotherUid, kAnotherUid) != 0)
            ::_exit(3);
        ::_exit(check() ? 0 : 1);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child)
        return 0;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 1 : 0;
}
