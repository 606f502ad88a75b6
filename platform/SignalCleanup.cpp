#include "platform/SignalCleanup.h"

#include <atomic>
#include <csignal>
#include <cstring>
#include <ctime>
#include <mutex>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// Fixed storage: the handler may only read memory and call async-signal-safe functions.
constexpr int kSlots = 64;
constexpr std::size_t kPathBytes = 4096;

struct Slot {
    std::atomic<int> state{0}; // 0 free, 1 being filled, 2 file, 3 folder
    char path[kPathBytes];
};

Slot g_slots[kSlots];

// Modes to give back: one per file a worker reads at the moment, whatever the processors.
constexpr int kModeSlots = 256;

struct ModeSlot {
    std::atomic<int> state{0}; // 0 free, 1 being filled, 2 set
    mode_t mode = 0;
    char path[kPathBytes];
};

ModeSlot g_modeSlots[kModeSlots];
// Set once the handler acts; changes of mode under way on other threads.
std::atomic<bool> g_ending{false};
std::atomic<int> g_changing{0};
std::once_flag g_installed;
// Guards alive, and the signal that came while one was.
std::atomic<int> g_held{0};
std::atomic<int> g_pending{0};

void RemoveAndEnd(int sig) {
    g_ending.store(true);
    // Never this thread's own change: a change blocks the signals on its thread.
    while (g_changing.load() > 0) {
        const timespec pause{0, 1000000};
        ::nanosleep(&pause, nullptr);
    }
    for (ModeSlot& slot : g_modeSlots)
        if (slot.state.load() == 2)
            (void)::chmod(slot.path, slot.mode);
    for (int i = kSlots - 1; i >= 0; --i)
        if (g_slots[i].state.load() == 2)
            ::unlink(g_slots[i].path);
    // Folders after every file, and again while one goes: a slot freed and taken again may
    // put a folder before one inside it.
    for (int pass = 0; pass < kSlots; ++pass) {
        bool removed = false;
        for (int i = kSlots - 1; i >= 0; --i)
            if (g_slots[i].state.load() == 3 && ::rmdir(g_slots[i].path) == 0)
                removed = true;
        if (!removed)
            break;
    }
    std::signal(sig, SIG_DFL);
    ::raise(sig);
}

extern "C" void RemoveRegistered(int sig) {
    if (g_held.load() > 0) {
        g_pending.store(sig);
        // The last guard may have gone between the test and the store: then nobody else acts.
        if (g_held.load() > 0)
            return;
        sig = g_pending.exchange(0);
        if (sig == 0)
            return;
    }
    RemoveAndEnd(sig);
}

void Install() {
    struct sigaction action {};
    action.sa_handler = RemoveRegistered;
    sigemptyset(&action.sa_mask);
    for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
        struct sigaction old {};
        // A signal the program was started with ignored stays ignored (nohup).
        if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
            continue;
        ::sigaction(sig, &action, nullptr);
    }
}

} // namespace

RemoveOnSignal::RemoveOnSignal(const std::string& path, Kind kind) {
    std::call_once(g_installed, Install);
    if (path.size() >= kPathBytes)
        return;
    for (int i = 0; i < kSlots; ++i) {
        int expected = 0;
        if (!g_slots[i].state.compare_exchange_strong(expected, 1))
            continue;
        std::memcpy(g_slots[i].path, path.c_str(), path.size() + 1);
        g_slots[i].state.store(kind == Kind::File ? 2 : 3);
        m_slot = i;
        return;
    }
}

RemoveOnSignal::~RemoveOnSignal() {
    if (m_slot >= 0)
        g_slots[m_slot].state.store(0);
}

RestoreModeOnSignal::RestoreModeOnSignal(const std::string& path, mode_t mode) {
    std::call_once(g_installed, Install);
    if (path.size() >= kPathBytes)
        return;
    for (int i = 0; i < kModeSlots; ++i) {
        int expected = 0;
        if (!g_modeSlots[i].state.compare_exchange_strong(expected, 1))
            continue;
        std::memcpy(g_modeSlots[i].path, path.c_str(), path.size() + 1);
        g_modeSlots[i].mode = mode;
        g_modeSlots[i].state.store(2);
        m_slot = i;
        return;
    }
}

RestoreModeOnSignal::~RestoreModeOnSignal() {
    if (m_slot >= 0)
        g_modeSlots[m_slot].state.store(0);
}

ModeChangeWindow::ModeChangeWindow() {
    sigset_t terminating;
    sigemptyset(&terminating);
    for (const int sig : {SIGTERM, SIGINT, SIGHUP})
        sigaddset(&terminating, sig);
    ::pthread_sigmask(SIG_BLOCK, &terminating, &m_old);
    g_changing.fetch_add(1);
}

ModeChangeWindow::~ModeChangeWindow() {
    g_changing.fetch_sub(1);
    ::pthread_sigmask(SIG_SETMASK, &m_old, nullptr);
}

bool ModeChangeWindow::Open() const {
    return !g_ending.load();
}

HoldSignals::HoldSignals() {
    std::call_once(g_installed, Install);
    g_held.fetch_add(1);
}

HoldSignals::~HoldSignals() {
    if (g_held.fetch_sub(1) != 1)
        return;
    if (const int sig = g_pending.exchange(0))
        RemoveAndEnd(sig);
}

BlockTerminatingSignals::BlockTerminatingSignals() {
    sigset_t terminating;
    sigemptyset(&terminating);
    for (const int sig : {SIGTERM, SIGINT, SIGHUP})
        sigaddset(&terminating, sig);
    ::pthread_sigmask(SIG_BLOCK, &terminating, &m_old);
}

BlockTerminatingSignals::~BlockTerminatingSignals() {
    ::pthread_sigmask(SIG_SETMASK, &m_old, nullptr);
}

} // namespace platform
