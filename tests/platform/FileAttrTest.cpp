/*
 * Checks how FileGetAttr turns a path's kind, its last name and its owner write bit into attribute
 * flags, with -1 for an empty or missing path. It also checks that FileSetAttr acts only on the
 * read-only flag, by clearing or restoring that one permission bit.
 */
#include "platform/FileAttr.h"
#include "common/TempDir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace platform;

namespace {

// Gives the permission bits, including the set-id and sticky bits. A failed stat leaves the zeroed
// struct, so the result is 0.
mode_t modeOf(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

} // namespace

TEST(FileAttr, AttributesOfFilesFoldersAndNames) {
    TempFolder dir;
    const std::string plain = dir.write("plain.txt", "x");
    const std::string hidden = dir.write(".hidden", "x");
    const std::string locked = dir.write("locked.txt", "x");
    ::chmod(locked.c_str(), 0444);
    ::mkdir((dir / "sub").c_str(), 0755);
    ::mkdir((dir / ".cache").c_str(), 0755);
    ::symlink(locked.c_str(), (dir / "link").c_str());

    struct Case {
        std::string path;
        int attr;
    };
    // A leading dot in the last name means hidden, but "." and ".." do not count. A trailing slash
    // is ignored. The link reports its target's read-only state plus faSymLink.
    const Case cases[] = {
        {plain, 0},
        {hidden, faHidden},
        {locked, faReadOnly},
        {dir / "sub", faDirectory},
        {dir / "sub/", faDirectory},
        {dir / ".cache/", faDirectory | faHidden},
        {dir / "sub/.", faDirectory},
        {dir / "sub/..", faDirectory},
        {dir / "link", faReadOnly | faSymLink},
        {dir / "missing", -1},
        {"", -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FileGetAttr(c.path), c.attr) << c.path;
}

TEST(FileAttr, ReadOnlyIsTheOwnersWritePermission) {
    TempFolder dir;
    const std::string f = dir.write("f.txt", "x");
    ::chmod(f.c_str(), 0664);
    const int before = FileGetAttr(f);

    ASSERT_TRUE(FileSetAttr(f, before | faReadOnly));
    // Only the owner's bit goes: putting the attributes back restores the mode exactly.
    EXPECT_EQ(modeOf(f), 0464u);
    EXPECT_EQ(FileGetAttr(f), faReadOnly);

    ASSERT_TRUE(FileSetAttr(f, before));
    EXPECT_EQ(modeOf(f), 0664u);
    EXPECT_EQ(FileGetAttr(f), 0);
}

TEST(FileAttr, OtherBitsCannotBeSet) {
    TempFolder dir;
    const std::string f = dir.write("f.txt", "x");
    // The call reports success, yet the next read still shows no flag. Only the missing file makes
    // FileSetAttr fail.
    EXPECT_TRUE(FileSetAttr(f, faHidden | faArchive | faSysFile));
    EXPECT_EQ(FileGetAttr(f), 0);
    EXPECT_FALSE(FileSetAttr(dir / "missing", 0));
}
