/*
 * Tests platform::AtomicFile and its helpers. A file is written to a hidden temporary beside its
 * target and replaces the target only at Commit, while dropping the object without Commit leaves
 * the target unchanged. The tests cover the temporary's mode and place, writing through an already
 * open folder descriptor, removal of the temporary on a terminating signal, the sweep of files
 * left by killed writers, the hidden-name pattern, and UmaskedMode. The forking tests keep an
 * AtomicFile open in a child, which reports over a pipe when it is ready before the parent acts.
 */
#include "platform/AtomicFile.h"
#include "common/TempDir.h"
#include "platform/Errors.h"
#include "platform/SignalCleanup.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <set>
#include <string>

namespace fs = std::filesystem;

namespace {

// Keeps permission plus setuid, setgid and sticky bits; lstat reads a symlink's own mode rather
// than that of what it points to.
mode_t ModeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// directory_iterator skips . and .., so this counts real entries and shows whether a stray
// temporary is left.
std::size_t Entries(const std::string& folder) {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

} // namespace

TEST(AtomicFile, TargetChangesOnlyAtCommitAndTheTemporaryIsPrivateFromTheStart) {
    TempFolder dir;
    const std::string target = dir.write("a.cfg", "old");
    // With umask 0, a 0600 result can only come from the mode AtomicFile asks for, not from bits
    // the umask strips; the old mask is restored after the block.
    const mode_t mask = ::umask(0);
    {
        platform::AtomicFile file(target);
        // Before a byte is written: private, unguessable, beside the target.
        EXPECT_EQ(ModeOf(file.TempPath()), 0600);
        EXPECT_EQ(fs::path(file.TempPath()).parent_path(), fs::path(target).parent_path());
        EXPECT_EQ(file.TempPath().find(std::to_string(::getpid())), std::string::npos);
        platform::AtomicFile other(target);
        // Two writers of the same target get distinct temporaries.
        EXPECT_NE(file.TempPath(), other.TempPath());
        file.Stream().Write("new", 3);
        EXPECT_EQ(ReadWholeFile(target), "old");
        file.Commit();
    }
    ::umask(mask);
    EXPECT_EQ(ReadWholeFile(target), "new");
    // After Commit the target carries the temporary's 0600 mode.
    EXPECT_EQ(ModeOf(target), 0600);
    // Only the target remains, so no temporary is left beside it.
    EXPECT_EQ(Entries(dir.path()), 1u);

    // A given mode holds whatever the umask; a dropped file leaves the target alone.
    {
        // The saved umask is back in force here, so 0640 must hold past it.
        platform::AtomicFile file(target, 0640);
        EXPECT_EQ(ModeOf(file.TempPath()), 0640);
        file.Stream().Write("dropped", 7);
    }
    EXPECT_EQ(ReadWholeFile(target), "new");
    EXPECT_EQ(Entries(dir.path()), 1u);
}

TEST(AtomicFile, InsideAnOpenFolderNothingOutsideIsTouched) {
    TempFolder dir;
    TempFolder outside;
    fs::create_directory(dir / "in");
    // O_DIRECTORY makes open fail unless the path is a folder; the descriptor keeps pointing at
    // that folder after the rename below.
    const int fd = ::open((dir / "in").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // The folder is swapped for a link after it was opened: the file still lands in it.
    fs::rename(dir / "in", dir / "moved");
    fs::create_directory_symlink(outside.path(), dir / "in");
    {
        // The descriptor decides where the file lands; the path through the symlink would lead to
        // outside, which must stay empty.
        platform::AtomicFile file(fd, dir / "in/", "f.txt");
        file.Stream().Write("x", 1);
        file.Commit();
    }
    ::close(fd);
    EXPECT_EQ(ReadWholeFile(dir / "moved/f.txt"), "x");
    EXPECT_EQ(Entries(outside.path()), 0u);
    // A name with a slash is refused with FileCreateError.
    EXPECT_THROW(platform::AtomicFile(fd, dir / "in/", "a/b"), platform::FileCreateError);
}

TEST(AtomicFile, ATerminatingSignalRemovesTheTemporaryFile) {
    TempFolder dir;
    const std::string target = dir / "archive.qmz";
    // Each signal gets its own child, so the parent survives to inspect the folder.
    for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
        int pipeFds[2];
        ASSERT_EQ(::pipe(pipeFds), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(pipeFds[0]);
            platform::AtomicFile file(target);
            file.Stream().Write("part", 4);
            // The byte is sent only once the temporary exists, so the parent never signals too
            // early; pause then waits for the signal.
            const char ready = 1;
            (void)::write(pipeFds[1], &ready, 1);
            ::pause();
            ::_exit(0);
        }
        ::close(pipeFds[1]);
        char ready = 0;
        ASSERT_EQ(::read(pipeFds[0], &ready, 1), 1);
        ::close(pipeFds[0]);
        // Before the signal, the child's temporary is the folder's only entry.
        EXPECT_EQ(Entries(dir.path()), 1u);
        ::kill(child, sig);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // Ended by the signal itself, as without the clean-up, and nothing left.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << sig;
        EXPECT_EQ(Entries(dir.path()), 0u) << sig;
    }
}

namespace {

// A child writing target through an AtomicFile, stopped before its commit; its process id.
pid_t WriterStoppedBeforeCommit(const std::string& target) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        platform::AtomicFile file(target);
        file.Stream().Write("part", 4);
        const char ready = 1;
        (void)!::write(pipeFds[1], &ready, 1);
        ::pause();
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    char ready = 0;
    // A failed fork leaves child at -1, and a read of 0 bytes means the child ended before
    // reporting, so either way -1 is returned.
    const bool started = child > 0 && ::read(pipeFds[0], &ready, 1) == 1;
    ::close(pipeFds[0]);
    return started ? child : -1;
}

// Gathers every entry name, hidden or not, into a sorted set for direct comparison.
std::set<std::string> HiddenNames(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// SIGKILL cannot be caught, so the child's clean-up never runs and its temporary stays; waitpid
// reaps it so its pid is dead before any sweep.
void Kill(pid_t child) {
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
}

} // namespace

TEST(AtomicFile, AKilledWritersHiddenFileGoesWithALaterProcessAndNothingElse) {
    TempFolder dir;
    // A user's file of the same form, which no writer of ours noted.
    const std::string users = dir.write(".Vandrel.cfg.abcdefghijkl.tmp", "à moi");
    const pid_t killed = WriterStoppedBeforeCommit(dir / "Journal_Orlimet.txt");
    const pid_t alive = WriterStoppedBeforeCommit(dir / "Vandrel.cfg");
    ASSERT_GT(killed, 0);
    ASSERT_GT(alive, 0);
    Kill(killed);
    const std::set<std::string> before = HiddenNames(dir.path());
    // Three entries: the user's file and one temporary from each child; neither child committed.
    ASSERT_EQ(before.size(), 3u);

    // The return value counts the files removed.
    EXPECT_EQ(platform::RemoveDeadWritersFiles(), 1);

    // The killed writer's file went; the live writer's and the user's stay.
    std::set<std::string> after = HiddenNames(dir.path());
    ASSERT_EQ(after.size(), 2u);
    EXPECT_TRUE(after.count(".Vandrel.cfg.abcdefghijkl.tmp"));
    for (const std::string& name : after)
        EXPECT_FALSE(name.starts_with(".Journal_Orlimet.txt.")) << name;

    Kill(alive);
    // The second sweep takes the now dead writer's file, again one, and still spares the user's.
    EXPECT_EQ(platform::RemoveDeadWritersFiles(), 1);
    EXPECT_EQ(HiddenNames(dir.path()), std::set<std::string>{".Vandrel.cfg.abcdefghijkl.tmp"});
    EXPECT_EQ(ReadWholeFile(users), "à moi");
}

TEST(AtomicFile, HiddenNamesOfOurWriters) {
    // Cases: a dot, a non-empty name, a dot, twelve letters or digits, then .tmp; eleven
    // characters or a hyphen fail.
    const struct {
        const char* name;
        bool ours;
    } cases[] = {
        {".Vandrel.cfg.abcdefghijkl.tmp", true},
        {".a.0123456789AB.tmp", true},
        {"Vandrel.cfg.abcdefghijkl.tmp", false}, // not hidden
        {"..abcdefghijkl.tmp", false},           // no name
        {".Vandrel.cfg.abcdefghijk.tmp", false}, // eleven characters
        {".Vandrel.cfg.abcdefgh-jkl.tmp", false},
        {".Vandrel.cfg.abcdefghijkl.temp", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::IsHiddenTempName(c.name), c.ours) << c.name;
}

TEST(AtomicFile, UmaskedModeFollowsTheUmask) {
    // umask returns the previous mask, kept so the process mask is restored before any assertion.
    const mode_t saved = ::umask(027);
    const mode_t with027 = platform::UmaskedMode(0666);
    ::umask(0);
    const mode_t with0 = platform::UmaskedMode(0777);
    ::umask(saved);
    // 0666 & ~027 gives 0640.
    EXPECT_EQ(with027, 0640u);
    EXPECT_EQ(with0, 0777u);
    // With the original umask back, the result is 0666 with that mask's bits cleared.
    EXPECT_EQ(platform::UmaskedMode(0666), 0666u & ~saved);
}
