#pragma once

#include <string>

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

} // namespace platform
