// Files the programs write whole or append to, in a folder other users may write (a shared
// install's Script/, /tmp): what another user put under the name is replaced, never written
// through; the user's own links in the user's own folders keep working.
#include "common/OtherUser.h"
#include "common/TempDir.h"
#include "platform/FileStream.h"
#include "platform/IniFile.h"
#include "platform/Shell.h"
#include "platform/TextFile.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

namespace fs = std::filesystem;

namespace {

// One way the programs write a file, with the exact bytes that way must leave in a fresh file.
struct Writer {
    const char* what;
    std::function<void(const std::string& path)> write;
    // Text a write leaves in a new file.
    std::string written;
};

// Each row ends with only its own bytes even when something was planted under the name. For the
// settings row, the planted "K=piège" must not survive, so old content under a planted name is not
// merged in.
const Writer kWriters[] = {
    {"whole file (journal, selection list)",
     [](const std::string& path) { ASSERT_EQ(platform::ReplaceFileWhole(path, "neuf\r\n"), 0); },
     "neuf\r\n"},
    {"read and written back (journal entry)",
     [](const std::string& path) {
         std::string text;
         // ENOENT is accepted because the name may read as missing. The text is then empty, so the
         // file holds only the new entry.
         const int err = platform::ReadFileForRewrite(path, text);
         ASSERT_TRUE(err == 0 || err == ENOENT) << err;
         ASSERT_EQ(platform::ReplaceFileWhole(path, text + "entrée\r\n"), 0);
     },
     "entrée\r\n"},
    {"settings file",
     [](const std::string& path) { platform::IniFile(path).WriteString("S", "K", "v"); },
     "[S]\r\nK=v\r\n"},
    {"autostart entry",
     [](const std::string& path) {
         ASSERT_EQ(platform::WriteDesktopEntry(path, "Automate", "/opt/Orlimet"), 0);
     },
     "[Desktop Entry]\nType=Application\nName=Automate\nExec=\"/opt/Orlimet\"\n"},
    {"exported text",
     [](const std::string& path) {
         // The stream is closed before the lambda returns, so its result is in place when the test
         // reads the file.
         platform::FileStream out = platform::CreateFileForWriting(path);
         out.Write("ligne;\r\n", 8);
         out.Close();
     },
     "ligne;\r\n"},
};

// Uses lstat rather than stat, so a link left under the name is seen as a link and fails the
// S_ISREG check.
struct stat LstatOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st;
}

TEST(PlantedNames, ALinkOrFileOfAnotherUserInASharedFolderIsReplacedNeverWrittenThrough) {
    // Planting names needs the right to switch users; without it the test is skipped instead of
    // failing.
    if (!CanRunAsOtherUser())
        GTEST_SKIP() << "needs root to plant names as another user";
    for (const bool link : {true, false}) {
        for (const Writer& w : kWriters) {
            SCOPED_TRACE(std::string(w.what) + (link ? ", planted link" : ", planted file"));
            // The temp folder is opened to 0755 so the other user can pass through it, and shared/
            // to 0777 so that user can create the name there.
            TempFolder tmp;
            ::chmod(tmp.path().c_str(), 0755);
            // The victim belongs to the running user. A write that followed the planted link would
            // change it.
            const std::string victim = tmp.write("private/secret.txt", "à ne pas toucher\n");
            fs::create_directories(tmp / "shared");
            ::chmod((tmp / "shared").c_str(), 0777);
            const std::string name = tmp / "shared/Journal_Orlimet.txt";
            // AsOtherUser hands back an empty string on success. O_EXCL makes the planted file a
            // new one owned by the other user.
            const std::string planted = AsOtherUser([&] {
                if (link)
                    return ::symlink(victim.c_str(), name.c_str()) == 0 ? "" : "no link";
                const std::string bytes = "[S]\r\nK=piège\r\n";
                const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
                const bool ok = fd >= 0 && ::write(fd, bytes.data(), bytes.size()) ==
                                               static_cast<ssize_t>(bytes.size());
                if (fd >= 0)
                    ::close(fd);
                return ok ? "" : "no file";
            });
            ASSERT_EQ(planted, "");

            w.write(name);

            // The victim is unchanged, and the name now holds a regular file owned by the
            // effective user with exactly the writer's bytes. The planted object was replaced, not
            // followed or appended to.
            EXPECT_EQ(ReadWholeFile(victim), "à ne pas toucher\n");
            const struct stat st = LstatOf(name);
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(st.st_uid, ::geteuid());
            EXPECT_EQ(ReadWholeFile(name), w.written);
        }
    }
}

TEST(PlantedNames, TheUsersOwnLinkInTheUsersOwnFolderIsFollowed) {
    // A folder its group may write is still the user's own when that group is the user's.
    for (const mode_t folderMode : {0755u, 0775u})
        for (const Writer& w : kWriters) {
            SCOPED_TRACE(std::string(w.what) + (folderMode == 0775u ? ", group may write" : ""));
            TempFolder tmp;
            fs::create_directories(tmp / "real");
            const std::string target = tmp / "real/Journal_Orlimet.txt";
            fs::create_directories(tmp / "Script");
            // The folder gets the user's own group, so mode 0775 lets only that group write and
            // the folder still counts as the user's.
            ASSERT_EQ(::chown((tmp / "Script").c_str(), ::geteuid(), ::getegid()), 0);
            ASSERT_EQ(::chmod((tmp / "Script").c_str(), folderMode), 0);
            const std::string name = tmp / "Script/Journal_Orlimet.txt";
            // The target does not exist yet, so each writer must create it through the link.
            fs::create_symlink(target, name);

            w.write(name);

            // The link survives and the target holds the content, so the write went through the
            // user's own link.
            EXPECT_TRUE(fs::is_symlink(name));
            EXPECT_EQ(ReadWholeFile(target), w.written);
        }
}

} // namespace

namespace {

// A settings file read by key, and a file read whole for its rewrite.
struct Reader {
    const char* what;
    std::function<std::string(const std::string& path)> read;
};

// Each reader returns "défaut" when the name reads as missing, which is how the test tells planted
// content was ignored.
const Reader kReaders[] = {
    {"settings file",
     [](const std::string& path) {
         return platform::IniFile(path).ReadString("S", "K", "défaut");
     }},
    {"read for a rewrite",
     [](const std::string& path) {
         std::string text;
         const int err = platform::ReadFileForRewrite(path, text);
         // ENOENT maps to the default, so a missing file reads the same way as in the settings
         // reader. Any other error gives "erreur", so an error is not taken for a missing file.
         return err == ENOENT ? std::string("défaut") : err != 0 ? "erreur" : text;
     }},
};

} // namespace

TEST(PlantedNames, WhatAnotherUserPutInASharedFolderReadsAsMissing) {
    if (!CanRunAsOtherUser())
        GTEST_SKIP() << "needs root to plant names as another user";
    enum class Plant { Link, File, HardLink, None };
    // A hard link shares the victim's inode and owner, yet its row expects it to read as missing
    // even though the inode belongs to the user.
    const struct {
        const char* what;
        Plant plant;
        bool read; // the user's own bytes are read
    } cases[] = {
        {"her link to the user's private file", Plant::Link, false},
        {"her file", Plant::File, false},
        {"her hard link to the user's private file", Plant::HardLink, false},
        {"the user's own file", Plant::None, true},
    };
    const std::string bytes = "[S]\r\nK=privé\r\n";
    for (const auto& c : cases)
        for (const Reader& r : kReaders) {
            SCOPED_TRACE(std::string(c.what) + ", " + r.what);
            TempFolder tmp;
            ::chmod(tmp.path().c_str(), 0755);
            fs::create_directories(tmp / "shared");
            ::chmod((tmp / "shared").c_str(), 0777);
            const std::string victim = tmp.write("shared/secret.txt", bytes);
            const std::string name = tmp / "shared/Orlimet.cfg";
            // Only the None row has the user's own file under the name, written before the other
            // user runs.
            if (c.plant == Plant::None)
                tmp.write("shared/Orlimet.cfg", bytes);
            // Where the system refuses hard links to files others may not write.
            if (c.plant == Plant::HardLink)
                ::chmod(victim.c_str(), 0666);
            const std::string planted = AsOtherUser([&] {
                switch (c.plant) {
                case Plant::Link:
                    return ::symlink(victim.c_str(), name.c_str()) == 0 ? "" : "no link";
                case Plant::HardLink:
                    // Where the system refuses the hard link, the result "protected" makes the row
                    // be skipped below rather than fail.
                    return ::link(victim.c_str(), name.c_str()) == 0 ? "" : "protected";
                case Plant::File: {
                    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
                    const bool ok = fd >= 0 && ::write(fd, bytes.data(), bytes.size()) ==
                                                   static_cast<ssize_t>(bytes.size());
                    if (fd >= 0)
                        ::close(fd);
                    return ok ? "" : "no file";
                }
                case Plant::None:
                    break;
                }
                return "";
            });
            if (planted == "protected")
                continue; // hard links to others' files refused by the system here
            ASSERT_EQ(planted, "");

            const std::string got = r.read(name);

            // "défaut" marks a read that found nothing; the user's own file must give its own
            // value instead.
            if (c.read)
                EXPECT_NE(got, "défaut");
            else
                EXPECT_EQ(got, "défaut");
        }
}
