/*
 * Checks OpenFolderBelow, which walks a relative path below an open folder descriptor one name at
 * a time and can make the missing folders. It returns the last folder opened, or the errno
 * together with the path prefix where the walk stopped. A link anywhere on the way, a file in a
 * folder's place or a ".." component stops the walk, so nothing outside the root is reached.
 * OpenFileForOverwrite opens an existing regular file below such a folder for writing, without
 * truncating and without waiting.
 */
#include "platform/FolderBelow.h"
#include "common/HangGuard.h"
#include "common/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>

namespace fs = std::filesystem;

namespace {

// Every entry below a folder, links not followed, relative to it.

ino_t InodeOf(int fd) {
    // Returns 0 when fstat fails. The path overload uses lstat, so a link gives its own inode, not
    // its target's.
    struct stat st {};
    return ::fstat(fd, &st) == 0 ? st.st_ino : 0;
}

ino_t InodeOf(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Writes a small file in an open folder, to show which folder a descriptor stands for.
void Mark(int folder, const char* name) {
    // O_EXCL makes the mark fail if the name already exists, so a mark found later was made
    // through this descriptor.
    const int fd = ::openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    ::close(fd);
}

} // namespace

TEST(FolderBelow, MakesTheMissingFoldersAndOpensTheLastOne) {
    TempFolder tmp;
    fs::create_directories(tmp / "root/a");
    const platform::FolderHandle root = platform::OpenFolder(tmp / "root/");
    ASSERT_TRUE(root.IsOpen());

    // Doubled slashes, "." parts, a leading "./" and a trailing slash must all reach the same
    // folder. The first spelling makes b and c; the next two only open them.
    for (const char* relative : {"a/b/c/", "a//b/./c", "./a/b/c"}) {
        SCOPED_TRACE(relative);
        platform::FolderBelow got = platform::OpenFolderBelow(root.Get(), relative, true);
        ASSERT_TRUE(got.Folder.IsOpen()) << std::strerror(got.Error);
        EXPECT_EQ(got.Error, 0);
        EXPECT_EQ(got.Failed, "");
        EXPECT_EQ(InodeOf(got.Folder.Get()), InodeOf(tmp / "root/a/b/c"));
    }
    // Only the three folders exist afterwards, so no spelling made extra entries.
    EXPECT_EQ(EntriesBelow(tmp / "root"), (std::set<std::string>{"a", "a/b", "a/b/c"}));

    // Without create a missing folder is only reported; "" is the root itself.
    const platform::FolderBelow missing = platform::OpenFolderBelow(root.Get(), "a/x/y/", false);
    EXPECT_FALSE(missing.Folder.IsOpen());
    EXPECT_EQ(missing.Error, ENOENT);
    // Failed names the prefix up to the first missing folder, "a/x", not the whole path.
    EXPECT_EQ(missing.Failed, "a/x");
    EXPECT_FALSE(fs::exists(tmp / "root/a/x"));
    const platform::FolderBelow self = platform::OpenFolderBelow(root.Get(), "", false);
    ASSERT_TRUE(self.Folder.IsOpen());
    // The mark lands in root, so the descriptor is the root's own.
    Mark(self.Folder.Get(), "top");
    EXPECT_TRUE(fs::exists(tmp / "root/top"));
}

TEST(FolderBelow, NeverGoesThroughALinkOrOutOfTheRoot) {
    // Each case plants something in a fresh tree. The walk must then fail with the given errno,
    // and Failed must end at the offending component.
    const struct {
        const char* what;
        std::function<void(const TempFolder&)> plant;
        const char* relative;
        int error;
        const char* failed;
    } cases[] = {
        {"link to a folder outside",
         [](const TempFolder& t) { fs::create_directory_symlink(t / "outside", t / "root/a"); },
         "a/b/", ELOOP, "a"},
        {"link to a folder inside",
         [](const TempFolder& t) {
             // Even a relative link to a folder inside the root is refused.
             fs::create_directories(t / "root/real");
             fs::create_directory_symlink("real", t / "root/a");
         },
         "a/b/", ELOOP, "a"},
        {"link deeper down",
         [](const TempFolder& t) {
             fs::create_directories(t / "root/a/b");
             // Failed is the whole prefix up to the link, "a/b/c", not only the link's name.
             fs::create_directory_symlink(t / "outside", t / "root/a/b/c");
         },
         "a/b/c/d/", ELOOP, "a/b/c"},
        {"link as the last component",
         [](const TempFolder& t) {
             fs::create_directories(t / "root/a");
             // A link as the last component is refused too, so the returned folder is never a
             // link's target.
             fs::create_directory_symlink(t / "outside", t / "root/a/b");
         },
         "a/b", ELOOP, "a/b"},
        {"dangling link",
         [](const TempFolder& t) { fs::create_symlink(t / "outside/none", t / "root/a"); }, "a/b/",
         ELOOP, "a"},
        {"link to a file",
         [](const TempFolder& t) {
             t.write("outside/file", "x");
             fs::create_symlink(t / "outside/file", t / "root/a");
         },
         "a/", ELOOP, "a"},
        {"a file where a folder goes", [](const TempFolder& t) { t.write("root/a", "x"); }, "a/b/",
         ENOTDIR, "a"},
        {"parent component", [](const TempFolder&) {}, "a/../../outside/", EINVAL, "a/.."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder tmp;
        fs::create_directories(tmp / "root");
        fs::create_directories(tmp / "outside");
        c.plant(tmp);
        // The outside folder's entries are recorded before the walks and compared after, so
        // anything created through a link would show.
        const std::set<std::string> outside = EntriesBelow(tmp / "outside");
        const platform::FolderHandle root = platform::OpenFolder(tmp / "root/");

        // With create false, "a" is missing in the parent-component case. Yet the error is EINVAL
        // at "a/..", not ENOENT at "a", so ".." is refused before the walk reaches "a".
        for (const bool create : {true, false}) {
            const platform::FolderBelow got =
                platform::OpenFolderBelow(root.Get(), c.relative, create);

            EXPECT_FALSE(got.Folder.IsOpen());
            EXPECT_EQ(got.Error, c.error) << std::strerror(got.Error);
            EXPECT_EQ(got.Failed, c.failed);
            EXPECT_EQ(EntriesBelow(tmp / "outside"), outside);
        }
    }
}

TEST(FolderBelow, OverwriteOpensOnlyARegularFileAndNeverWaits) {
    const HangGuard guard;
    TempFolder tmp;
    tmp.write("root/file.txt", "old");
    tmp.write("outside.txt", "outside");
    fs::create_symlink(tmp / "outside.txt", tmp / "root/link.txt");
    fs::create_directories(tmp / "root/folder");
    // The FIFO has no reader, so an open that waited for one would block.
    ASSERT_EQ(::mkfifo((tmp / "root/pipe").c_str(), 0666), 0);
    const platform::FolderHandle root = platform::OpenFolder(tmp / "root/");

    const int fd = platform::OpenFileForOverwrite(root.Get(), "file.txt");
    ASSERT_GE(fd, 0) << std::strerror(errno);
    EXPECT_EQ(::write(fd, "n", 1), 1);
    ::close(fd);
    // Writing "n" over "old" gives "nld": the file was opened at its start and not truncated.
    EXPECT_EQ(ReadWholeFile(tmp / "root/file.txt"), "nld");

    const struct {
        const char* name;
        int error;
    } refused[] = {{"link.txt", ELOOP}, {"folder", EISDIR}, {"pipe", ENXIO}, {"missing", ENOENT}};
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        // errno is cleared first, so a value left by an earlier call cannot match.
        errno = 0;
        EXPECT_EQ(platform::OpenFileForOverwrite(root.Get(), c.name), -1);
        EXPECT_EQ(errno, c.error);
    }
    // The link's target is unchanged.
    EXPECT_EQ(ReadWholeFile(tmp / "outside.txt"), "outside");
}
