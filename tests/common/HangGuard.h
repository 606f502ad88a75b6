#pragma once

#include <unistd.h>

// Ends the test program (SIGALRM) when the scope has not finished within the given seconds: a
// test of something that must never wait on a pipe or a device then fails instead of hanging.
// Generous on purpose; it never decides a result on its own.
class HangGuard {
public:
    explicit HangGuard(unsigned seconds = 60) { ::alarm(seconds); }
    ~HangGuard() { ::alarm(0); }
    HangGuard(const HangGuard&) = delete;
    HangGuard& operator=(const HangGuard&) = delete;
};
