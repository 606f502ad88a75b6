#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

// Under AddressSanitizer a process holds its quarantine and shadow pages beside what it uses:
// its peak says nothing of the program's own budget.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kPeaksMeasureTheProgram = false;
#else
inline constexpr bool kPeaksMeasureTheProgram = true;
#endif

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM"), or -1.
inline std::int64_t StatusKiB(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field + ":", 0) == 0)
            return std::stoll(line.substr(field.size() + 1));
    return -1;
}

// What a piece of work adds to the memory a process holds at its peak, in MiB: run in a child
// process whose peak is cleared first, the work's result (true for success) with it.
// nullopt when the child could not be run or measured.
struct PeakOfWork {
    bool ok = false;
    std::int64_t addedMiB = 0;
};

inline std::optional<PeakOfWork> PeakInChild(const std::function<bool()>& work) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return std::nullopt;
    const pid_t pid = ::fork();
    if (pid < 0)
        return std::nullopt;
    if (pid == 0) {
        ::close(pipeFds[0]);
        // The peak so far is that of the parent's pages: start it again from here.
        { std::ofstream("/proc/self/clear_refs") << "5"; }
        const std::int64_t before = StatusKiB("VmRSS");
        bool ok = false;
        try {
            ok = work();
        } catch (...) {
        }
        const std::int64_t peak = StatusKiB("VmHWM");
        const std::int64_t result[2] = {ok ? 1 : 0,
                                        before >= 0 && peak >= 0 ? (peak - before) / 1024 : -1};
        const bool written = ::write(pipeFds[1], result, sizeof result) == sizeof result;
        ::_exit(written ? 0 : 1);
    }
    ::close(pipeFds[1]);
    std::int64_t result[2] = {0, -1};
    const bool read = ::read(pipeFds[0], result, sizeof result) == sizeof result;
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!read || result[1] < 0)
        return std::nullopt;
    return PeakOfWork{result[0] == 1, result[1]};
}
