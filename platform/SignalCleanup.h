#pragma once

#include <csignal>
#include <string>
#include <sys/types.h>

namespace platform {

// Files and folders that must not outlive the process when it is ended by SIGTERM, SIGINT or
// SIGHUP (a logout during a scheduled run, Ctrl+C): the signal handler removes what is
// registered at that moment, then ends the process by the signal's default action. Files are
// unlinked first, then folders removed once empty.
class RemoveOnSignal {
public:
    enum class Kind { File, Folder };
    explicit RemoveOnSignal(const std::string& path, Kind kind = Kind::File);
    ~RemoveOnSignal();
    RemoveOnSignal(const RemoveOnSignal&) = delete;
    RemoveOnSignal& operator=(const RemoveOnSignal&) = delete;

private:
    int m_slot = -1;
};

// A file whose mode this process changed for a while: on SIGTERM, SIGINT or SIGHUP the signal
// handler gives it back its mode before anything is removed. Made before the mode changes.
class RestoreModeOnSignal {
public:
    RestoreModeOnSignal(const std::string& path, mode_t mode);
    ~RestoreModeOnSignal();
    RestoreModeOnSignal(const RestoreModeOnSignal&) = delete;
    RestoreModeOnSignal& operator=(const RestoreModeOnSignal&) = delete;

    // False when every slot was taken: the mode must then not be changed.
    bool Registered() const { return m_slot >= 0; }

private:
    int m_slot = -1;
};

// While one lives, the handler of SIGTERM, SIGINT and SIGHUP waits before it gives modes back
// and removes what is registered; the calling thread takes none of them meanwhile. For a change
// of mode that a RestoreModeOnSignal covers, with what goes with it: once Open() is false the
// handler has begun, and nothing may be changed or made any more.
class ModeChangeWindow {
public:
    ModeChangeWindow();
    ~ModeChangeWindow();
    ModeChangeWindow(const ModeChangeWindow&) = delete;
    ModeChangeWindow& operator=(const ModeChangeWindow&) = delete;

    bool Open() const;

private:
    sigset_t m_old;
};

// While one lives, SIGTERM, SIGINT and SIGHUP are held: one that arrives meanwhile is acted on
// (what is registered removed, the process ended) only when the last guard goes. For writes
// over a file in place, which must run to their end once the first byte is written.
class HoldSignals {
public:
    HoldSignals();
    ~HoldSignals();
    HoldSignals(const HoldSignals&) = delete;
    HoldSignals& operator=(const HoldSignals&) = delete;
};

// While one lives, the calling thread takes no SIGTERM, SIGINT or SIGHUP, and the threads it
// starts never do: the clean-up then always runs on the thread that makes the registered names,
// which cannot make another behind the clean-up's back.
class BlockTerminatingSignals {
public:
    BlockTerminatingSignals();
    ~BlockTerminatingSignals();
    BlockTerminatingSignals(const BlockTerminatingSignals&) = delete;
    BlockTerminatingSignals& operator=(const BlockTerminatingSignals&) = delete;

private:
    sigset_t m_old;
};

} // namespace platform
