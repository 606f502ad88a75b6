#pragma once

#include "platform/Processors.h"
#include "platform/SignalCleanup.h"

#include <algorithm>
#include <cstddef>
#include <system_error>
#include <thread>
#include <vector>

// The workers of the packer and of the expander: pure work beside the thread that reports.

// How many workers a setting asks for: its number, or with a negative setting one per usable
// processor, none on a single processor (everything on the caller's thread, as one road);
// never more than most.
inline int WorkerCount(int setting, std::size_t most) {
    int workers = setting;
    if (workers < 0) {
        const int processors = platform::UsableProcessors();
        workers = processors > 1 ? processors : 0;
    }
    return static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(workers), most));
}

// Starts up to count threads running body; fewer, or none, when the system refuses more: the
// caller then does what is left itself.
// The workers take no terminating signal: its clean-up runs on the caller's thread.
template <typename Body>
void StartWorkers(std::vector<std::thread>& threads, int count, Body body) {
    const platform::BlockTerminatingSignals inherited;
    for (int i = 0; i < count; ++i) {
        try {
            threads.emplace_back(body);
        } catch (const std::system_error&) {
            break;
        }
    }
}
