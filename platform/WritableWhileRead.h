#pragma once

#include "platform/SignalCleanup.h"

#include <sys/types.h>

#include <memory>
#include <string>
#include <string_view>

namespace platform {

// The note of modes to give back, in a run's folder.
inline constexpr std::string_view kModesNoteName = ".modes";

// A read-only file given its owner's write permission for as long as the object lives, as the
// read of a source asks. Its mode comes back when the object goes, on SIGTERM, SIGINT and
// SIGHUP through the signal clean-up, and after a kill through the next run's clean-up of the
// run's folder, from a note written there before the mode changes. A file that is not
// read-only, or whose mode cannot be changed, is left as it is.
class WritableWhileRead {
public:
    // runFolderFd: the run's folder for the note; -1 for none, and the mode then is not
    // changed, since nothing could give it back after a kill.
    WritableWhileRead(const std::string& path, int runFolderFd);
    ~WritableWhileRead();
    WritableWhileRead(const WritableWhileRead&) = delete;
    WritableWhileRead& operator=(const WritableWhileRead&) = delete;

    bool Changed() const { return m_changed; }

private:
    // The file as opened once: its mode is read and changed through this descriptor's name in
    // /proc, never through the path again, which another user may have swapped meanwhile.
    int m_fd = -1;
    std::string m_opened;
    mode_t m_mode = 0;
    bool m_changed = false;
    std::unique_ptr<RestoreModeOnSignal> m_onSignal;
};

// For the clean-up of a dead run's folder folderFd: gives back the modes its note holds, to
// the files that are still the ones noted (same device and inode) with the mode that run gave
// them; a file changed since is left as it is.
void PutBackNotedModes(int folderFd);

} // namespace platform
