#include "platform/FileSys.h"
#include "common/TempDir.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <filesystem>
#include <string>

TEST(AbsolutePath, ResolvesByNameAgainstTheCurrentFolder) {
    char buf[PATH_MAX];
    ASSERT_NE(::getcwd(buf, sizeof buf), nullptr);
    const std::string cwd = buf;
    struct Case {
        const char* path;
        std::string expected;
    };
    const Case cases[] = {
        {"", ""},
        {"/", "/"},
        {"test.qmz", cwd + "/test.qmz"},
        {"./test.qmz", cwd + "/test.qmz"},
        {"/home/u//docs/./a.qmz", "/home/u/docs/a.qmz"},
        {"/home/u/docs/../a.qmz", "/home/u/a.qmz"},
        {"/../../a.qmz", "/a.qmz"},
        {"/home/u/", "/home/u"},
        {"/home/u/..", "/home"},
        // Names that only look like the special ones stay.
        {"/home/...qmz/.a", "/home/...qmz/.a"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::AbsolutePath(c.path), c.expected) << c.path;
}

TEST(SameFile, OneFileHoweverItIsNamedAndOneFileStillToBeMade) {
    TempFolder dir;
    const std::string archive = dir.write("dir/a.qmz", "x");
    std::filesystem::create_symlink(archive, dir / "link.qmz");
    std::filesystem::create_directory_symlink(dir / "dir", dir / "dirlink");
    std::filesystem::create_hard_link(archive, dir / "hard.qmz");
    std::filesystem::create_symlink(dir / "dir/absent.qmz", dir / "dangling.qmz");
    struct Case {
        std::string a;
        std::string b;
        bool same;
    };
    const Case cases[] = {
        // Both exist: the same file-system object.
        {archive, archive, true},
        {dir / "link.qmz", archive, true},
        {dir / "dir/./a.qmz", archive, true},
        {dir / "dir/../dir/a.qmz", archive, true},
        {dir / "dirlink/a.qmz", archive, true},
        {dir / "hard.qmz", archive, true},
        {dir / "dir/A.qmz", archive, false}, // another name on a case-sensitive file system
        {dir.write("dir/b.qmz", "x"), archive, false},
        // One or both still to be made: the same place once links, "." and ".." are resolved.
        {dir / "dirlink/new.qmz", dir / "dir/new.qmz", true},
        {dir / "dir/sub/../new.qmz", dir / "dirlink/./new.qmz", true},
        {dir / "dir/new.qmz", dir / "dir/other.qmz", false},
        {dir / "dir/new.qmz", archive, false},
        // A link that names nothing yet is replaced by a writer, not written through.
        {dir / "dangling.qmz", dir / "dir/absent.qmz", false},
        {"", archive, false},
        {"", "", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::SameFile(c.a, c.b), c.same) << c.a << " / " << c.b;
        EXPECT_EQ(platform::SameFile(c.b, c.a), c.same) << c.b << " / " << c.a;
    }
}
