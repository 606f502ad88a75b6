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
#include <string>

namespace fs = std::filesystem;

namespace {

mode_t ModeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

std::size_t Entries(const std::string& folder) {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

} // namespace

TEST(AtomicFile, TargetChangesOnlyAtCommitAndTheTemporaryIsPrivateFromTheStart) {
    TempFolder dir;
    const std::string target = dir.write("a.cfg", "old");
    const mode_t mask = ::umask(0);
    {
        platform::AtomicFile file(target);
        // Before a byte is written: private, unguessable, beside the target.
        EXPECT_EQ(ModeOf(file.TempPath()), 0600);
        EXPECT_EQ(fs::path(file.TempPath()).parent_path(), fs::path(target).parent_path());
        EXPECT_EQ(file.TempPath().find(std::to_string(::getpid())), std::string::npos);
        platform::AtomicFile other(target);
        EXPECT_NE(file.TempPath(), other.TempPath());
        file.Stream().Write("new", 3);
        EXPECT_EQ(ReadWholeFile(target), "old");
        file.Commit();
    }
    ::umask(mask);
    EXPECT_EQ(ReadWholeFile(target), "new");
    EXPECT_EQ(ModeOf(target), 0600);
    EXPECT_EQ(Entries(dir.path()), 1u);

    // A given mode holds whatever the umask; a dropped file leaves the target alone.
    {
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
    const int fd = ::open((dir / "in").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // The folder is swapped for a link after it was opened: the file still lands in it.
    fs::rename(dir / "in", dir / "moved");
    fs::create_directory_symlink(outside.path(), dir / "in");
    {
        platform::AtomicFile file(fd, dir / "in/", "f.txt");
        file.Stream().Write("x", 1);
        file.Commit();
    }
    ::close(fd);
    EXPECT_EQ(ReadWholeFile(dir / "moved/f.txt"), "x");
    EXPECT_EQ(Entries(outside.path()), 0u);
    EXPECT_THROW(platform::AtomicFile(fd, dir / "in/", "a/b"), platform::FileCreateError);
}

TEST(AtomicFile, ATerminatingSignalRemovesTheTemporaryFile) {
    TempFolder dir;
    const std::string target = dir / "archive.qmz";
    for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
        int pipeFds[2];
        ASSERT_EQ(::pipe(pipeFds), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(pipeFds[0]);
            platform::AtomicFile file(target);
            file.Stream().Write("part", 4);
            const char ready = 1;
            (void)::write(pipeFds[1], &ready, 1);
            ::pause();
            ::_exit(0);
        }
        ::close(pipeFds[1]);
        char ready = 0;
        ASSERT_EQ(::read(pipeFds[0], &ready, 1), 1);
        ::close(pipeFds[0]);
        EXPECT_EQ(Entries(dir.path()), 1u);
        ::kill(child, sig);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // Ended by the signal itself, as without the clean-up, and nothing left.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << sig;
        EXPECT_EQ(Entries(dir.path()), 0u) << sig;
    }
}

TEST(AtomicFile, UmaskedModeFollowsTheUmask) {
    const mode_t saved = ::umask(027);
    const mode_t with027 = platform::UmaskedMode(0666);
    ::umask(0);
    const mode_t with0 = platform::UmaskedMode(0777);
    ::umask(saved);
    EXPECT_EQ(with027, 0640u);
    EXPECT_EQ(with0, 0777u);
    EXPECT_EQ(platform::UmaskedMode(0666), 0666u & ~saved);
}
