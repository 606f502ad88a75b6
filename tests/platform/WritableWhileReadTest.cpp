#include "platform/WritableWhileRead.h"

#include "common/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

mode_t ModeOf(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The source's name swapped for a link to another of the user's files while it is read, as
// another user may do in a shared folder: only the file that was opened changes mode and gets
// it back; the other stays as it was.
TEST(WritableWhileRead, ChangesOnlyTheFileItOpenedWhateverItsNameBecomes) {
    TempFolder dir;
    const std::string run = dir / "run";
    std::filesystem::create_directory(run);
    const int runFd = ::open(run.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(runFd, 0);
    const std::string source = dir.write("partage/source.txt", "lu");
    const std::string secret = dir.write("prive.txt", "secret");
    ::chmod(source.c_str(), 0444);
    ::chmod(secret.c_str(), 0600);
    const std::string moved = dir / "partage/ailleurs.txt";
    {
        const platform::WritableWhileRead writable(source, runFd);
        ASSERT_TRUE(writable.Changed());
        EXPECT_EQ(ModeOf(source), 0644u);
        std::filesystem::rename(source, moved);
        std::filesystem::create_symlink(secret, source);
    }
    EXPECT_EQ(ModeOf(moved), 0444u);
    EXPECT_EQ(ModeOf(secret), 0600u);

    // After a kill, the next run's clean-up judges what it opens the same way.
    std::filesystem::remove(source);
    std::filesystem::rename(moved, source);
    {
        const platform::WritableWhileRead writable(source, runFd);
        ASSERT_TRUE(writable.Changed());
        std::filesystem::rename(source, moved);
        std::filesystem::create_symlink(secret, source);
        ::chmod(secret.c_str(), 0644);
        // The note names the source; the name now reaches another file with the same mode.
        platform::PutBackNotedModes(runFd);
        EXPECT_EQ(ModeOf(secret), 0644u);
        std::filesystem::remove(source);
        std::filesystem::rename(moved, source);
    }
    ::close(runFd);
}

} // namespace
