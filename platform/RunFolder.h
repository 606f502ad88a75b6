#pragma once

#include "platform/Errors.h"
#include "platform/FileStream.h"
#include "platform/FileSys.h"
#include "platform/SignalCleanup.h"

#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The work folder cannot take a run's folder (missing, not writable, full).
class RunFolderError : public Error {
public:
    RunFolderError(const std::string& workFolder, int sysError);
};

// The run's folder was renamed, removed or replaced under it: the files of the run can no
// longer be reached by their paths.
class RunFolderChangedError : public Error {
public:
    explicit RunFolderChangedError(const std::string& folder);
};

// A run's private folder inside the work folder, which may be shared with other users (/tmp):
// "vandrel-" and ten random characters, mode 0700, made anew for each run and removed with
// everything in it when the run ends, on an exception too, and on SIGTERM, SIGINT and SIGHUP.
// The run holds an flock on a file inside it for its whole life: the folders of runs that
// ended without cleaning up (killed) are told by their free lock, whatever became of their
// process id, and removed when the next run makes its folder.
class RunFolder {
public:
    static constexpr std::string_view kPrefix = "vandrel-";
    static constexpr std::size_t kRandomLength = 10;
    // Inside each folder; no file of the run may take this name, nor the note of modes to give
    // back (kModesNoteName).
    static constexpr std::string_view kLockName = ".run.lock";

    // Removes the leftovers of this user's ended runs in workFolder, then makes the folder.
    // RunFolderError when it cannot be made.
    explicit RunFolder(const std::string& workFolder);
    ~RunFolder();
    RunFolder(const RunFolder&) = delete;
    RunFolder& operator=(const RunFolder&) = delete;

    // Whether runs' folders may be made in workFolder without others being able to change them
    // under a run: its mode lets no other user write in it (no write for others, nor for a
    // group other than this process's own), unless its sticky bit keeps them from renaming or
    // removing what is not theirs.
    static bool SafeWorkFolder(const std::string& workFolder);

    // The folder, ending in "/".
    const std::string& Path() const { return m_path; }
    // RunFolderChangedError unless Path() still names this run's folder itself: called before
    // the run's files are used by their paths, and before the run counts as done.
    void CheckIntact() const;
    // The same, and the name in the folder still is the file that was made under it (device
    // and inode of made), not a link or another file put in its place.
    void CheckIntact(const std::string& name, const FileIdentity& made) const;
    // An open descriptor of the folder, for openat and the like.
    int Handle() const { return m_fd; }

    // The path of a file of this run: a name, or a relative path below a Folder() of it. The
    // file is not made; whatever lies under the path when the process is ended by a signal is
    // removed. FileCreateError for a name that would leave the folder or is the lock's.
    std::string File(const std::string& name);
    // Makes that file anew, empty, mode 0600, and opens it for reading and writing; an earlier
    // file of the run under the name goes first. Links are never followed. FileCreateError.
    FileStream CreateFile(const std::string& name);
    // Makes a folder of this run (mode 0700) and returns its path ending in "/"; an existing
    // one is kept. FileCreateError.
    std::string Folder(const std::string& name);

    // Removes, in workFolder, the folders of this user's runs that are gone: only real folders
    // (no link) of this user named as ours, whose lock is free, and in them only files, links
    // and folders of this user; no link is followed. Errors leave a folder as it is.
    static void RemoveLeftovers(const std::string& workFolder);

private:
    void Make(const std::string& workFolder);
    void Register(const std::string& path, RemoveOnSignal::Kind kind);

    std::string m_path;
    std::string m_name;
    int m_workFd = -1;
    int m_fd = -1;
    int m_lockFd = -1;
    std::set<std::string> m_registered;
    std::vector<std::unique_ptr<RemoveOnSignal>> m_onSignal;
};

} // namespace platform
