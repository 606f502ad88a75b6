/*
 * Checks the path helpers: lexical absolute paths, whether two names reach one file, and refusal
 * of names holding a NUL byte. It also checks the identity used to notice a file changed or
 * replaced, and the refusal of a program folder that others may write. The NUL test calls every
 * file operation shown with such a name, to make sure none of them acts on the name cut at the
 * NUL.
 */
#include "platform/FileSys.h"
#include "common/TempDir.h"
#include "platform/Errors.h"
#include "platform/FileStream.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <filesystem>
#include <string>
#include <thread>

// Expected results are built from getcwd, so relative names depend on the folder the test runs in.
TEST(AbsolutePath, ResolvesByNameAgainstTheCurrentFolder) {
    char buf[PATH_MAX];
    ASSERT_NE(::getcwd(buf, sizeof buf), nullptr);
    const std::string cwd = buf;
    struct Case {
        const char* path;
        std::string expected;
    };
    // Works on the text alone. "." and empty parts vanish, ".." drops one name and stops at the
    // root, a trailing slash goes, and an empty path stays empty.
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
    // The b.qmz case creates a second file while the table is built. In dir/sub/../new.qmz the
    // folder sub does not exist, yet its ".." still cancels it.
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
    // Both argument orders are checked, so SameFile must give the same answer either way.
    for (const Case& c : cases) {
        EXPECT_EQ(platform::SameFile(c.a, c.b), c.same) << c.a << " / " << c.b;
        EXPECT_EQ(platform::SameFile(c.b, c.a), c.same) << c.b << " / " << c.a;
    }
}

TEST(NamesAFile, ANameHoldingANulNamesNoFileThoughTheNameCutThereDoes) {
    TempFolder dir;
    const std::string file = dir.write("a.qmz", "x");
    const std::string folder = dir / "dossier";
    std::filesystem::create_directory(folder);
    // The length constructor keeps the NUL followed by "junk", which a literal would drop.
    // Appended to a name, the NUL makes the C string read as the plain file or folder name.
    const std::string junk("\0junk", 5);
    const std::string nulFile = file + junk;
    const std::string nulFolder = folder + junk;
    EXPECT_FALSE(platform::NamesAFile(nulFile));
    EXPECT_FALSE(platform::NamesAFile(""));
    EXPECT_TRUE(platform::NamesAFile(file));
    EXPECT_FALSE(platform::FileExists(nulFile));
    EXPECT_FALSE(platform::RegularFileExists(nulFile));
    EXPECT_FALSE(platform::DirectoryExists(nulFolder));
    EXPECT_FALSE(platform::FileSize64(nulFile));
    EXPECT_FALSE(platform::FileModTime(nulFile));
    EXPECT_FALSE(platform::FileIdentityOf(nulFile));
    EXPECT_THROW(platform::FileStream(nulFile, platform::OpenMode::Read), platform::FileOpenError);
    EXPECT_THROW(platform::FileStream(nulFile, platform::OpenMode::Create),
                 platform::FileCreateError);
    // The NUL follows the new folder's name, so a create acting on the cut name would make
    // dir/neuf, which is checked below.
    EXPECT_FALSE(platform::ForceDirectories(dir / "neuf" + junk));
    EXPECT_FALSE(platform::RenameFile(nulFile, dir / "b.qmz"));
    EXPECT_FALSE(platform::DeleteFile(nulFile));
    // Nothing was made, moved or removed under the cut name.
    EXPECT_EQ(ReadWholeFile(file), "x");
    EXPECT_FALSE(std::filesystem::exists(dir / "neuf"));
    EXPECT_FALSE(std::filesystem::exists(dir / "b.qmz"));
}

TEST(FileIdentity, ChangesWithTheFileUnderTheNameNotWithAReadOrAnotherName) {
    TempFolder dir;
    const std::string file = dir.write("a.qmz", "abc");
    // FileIdentityOf gives a value that tests false when the path is missing or names a folder.
    const auto first = platform::FileIdentityOf(file);
    ASSERT_TRUE(first);
    {
        platform::FileStream in(file, platform::OpenMode::Read);
        // The overload taking a descriptor gives the same identity as the file's path.
        EXPECT_EQ(platform::FileIdentityOf(in.Handle()), first);
    }
    std::filesystem::create_symlink(file, dir / "lien.qmz");
    EXPECT_EQ(platform::FileIdentityOf(dir / "lien.qmz"), first);
    // Same size, rewritten in place: the times tell, once the file system's clock has moved on.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    dir.write("a.qmz", "abd");
    // The size is the same, so the identity must reflect the rewrite through the file's times.
    EXPECT_NE(platform::FileIdentityOf(file), first);
    const auto second = platform::FileIdentityOf(file);
    // Replaced by a rename: another file.
    const std::string other = dir.write("b.qmz", "abd");
    std::filesystem::rename(other, file);
    // The renamed file is another file-system object, so its identity differs although its size
    // and content match the previous one.
    EXPECT_NE(platform::FileIdentityOf(file), second);
    std::filesystem::remove(file);
    EXPECT_FALSE(platform::FileIdentityOf(file));
    EXPECT_FALSE(platform::FileIdentityOf(dir.path()));
}

TEST(ProgramFolderRefusal, AFolderOthersMayWriteWithoutTheStickyBitIsRefused) {
    // Each mode is set on a fresh folder owned by the user and the user's group. Only write access
    // for others without the sticky bit is refused, as with 0777 and 0757. Group write for the
    // user's own group (0775) and sticky 01777 both pass.
    const struct {
        mode_t mode;
        bool refused;
    } cases[] = {
        {0755, false}, {0775, false}, {0777, true}, {01777, false}, {0757, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        TempFolder tmp;
        const std::string exe = tmp / "programmes/";
        std::filesystem::create_directories(exe);
        ASSERT_EQ(::chown(exe.c_str(), ::geteuid(), ::getegid()), 0);
        ASSERT_EQ(::chmod(exe.c_str(), c.mode), 0);

        // The second argument is the program name placed in the message. An empty string means the
        // folder is accepted.
        const std::string refusal = platform::ProgramFolderRefusal(exe, "Vandrel");

        // The message breaks its line with "\r".
        EXPECT_EQ(refusal, c.refused
                               ? "Le dossier des programmes < " + exe +
                                     " > peut être modifié par d'autres utilisateurs,\rVandrel ne "
                                     "démarre pas depuis ce dossier."
                               : std::string());
    }
    // A group other than the user's may write it.
    if (::geteuid() == 0) {
        // Only root can give the folder to group 1234, which is not the test's own group, so 0775
        // must then be refused.
        TempFolder tmp;
        ASSERT_EQ(::chown(tmp.path().c_str(), 0, 1234), 0);
        ASSERT_EQ(::chmod(tmp.path().c_str(), 0775), 0);
        EXPECT_NE(platform::ProgramFolderRefusal(tmp.path(), "Orlimet"), "");
    }
}
