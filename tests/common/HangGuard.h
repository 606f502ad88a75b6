#pragma once

#include <unistd.h>

// Ends the test program (SIGALRM) when the scope has not finished within the given seconds: a
// test of something that must never wait on a pipe or a device then fails instead of hanging.
// Minutes long on purpose, even on a loaded machine, and below CTest's own limit of 300 s per
// test; it never decides a result on its own.
class HangGuard {
public:
    explicit HangGuard(unsigned seconds = 240) { ::alarm(seconds); }
    ~HangGuard() { ::alarm(0); }
    HangGuard(const HangGuard&) = delete;
    HangGuard& operator=(const HangGuard&) = delete;
};

// The longest a test waits for an event that follows from what it did (a window shown, a
// program ended): two minutes, a guard against a hang only, never a measure of speed.
inline constexpr int kHangGuardMs = 120000;
