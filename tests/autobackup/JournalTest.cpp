#include "autobackup/Journal.h"
#include "common/OtherUser.h"
#include "common/TempDir.h"
#include "platform/Errors.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace platform;
using namespace autobackup;

namespace {

// 2024-03-05 09:07:04 in Paris, a Tuesday.
constexpr std::time_t tuesdayMorning = 1709626024;

const std::string rule(82, '_');

std::string scriptFolder(const TempFolder& dir) {
    std::filesystem::create_directories(dir / "Script");
    return dir / "Script/";
}

} // namespace

TEST(Journal, SchedulerEntryLines) {
    const auto lines = SchedulerJournalEntry("/home/u/Mes archives/a.qmz",
                                             "/home/u/listes/ma liste.wnx", tuesdayMorning);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "- Exécution le mardi 05 mars 2024 à 09:07");
    EXPECT_EQ(lines[1], "- Archive : \"/home/u/Mes archives/a.qmz\" - Script : \"ma liste.wnx\"");
    EXPECT_EQ(lines[2], rule);
}

TEST(Journal, FirstEntryCreatesTheFile) {
    TempFolder dir;
    scriptFolder(dir);
    const std::string path = JournalPath(dir.path());
    EXPECT_EQ(path, dir / "Script/Journal_Orlimet.txt");
    AppendSchedulerJournalEntry(path, "/a.qmz", "/l.wnx", tuesdayMorning);
    EXPECT_EQ(ReadWholeFile(path), "- Exécution le mardi 05 mars 2024 à 09:07\r\n"
                                   "- Archive : \"/a.qmz\" - Script : \"l.wnx\"\r\n" +
                                       rule + "\r\n");
}

TEST(Journal, AppendingEndsEveryLineWithCrLf) {
    TempFolder dir;
    const std::string path =
        dir.write("Script/Journal_Orlimet.txt", "old one\nold two\r\n\rnote without break");
    AppendSchedulerJournalEntry(path, "/a.qmz", "/l.wnx", tuesdayMorning);
    EXPECT_EQ(ReadWholeFile(path), "old one\r\nold two\r\n\r\nnote without break\r\n"
                                   "- Exécution le mardi 05 mars 2024 à 09:07\r\n"
                                   "- Archive : \"/a.qmz\" - Script : \"l.wnx\"\r\n" +
                                       rule + "\r\n");
}

TEST(Journal, MissingScriptFolderIsNotCreated) {
    TempFolder dir;
    const std::string path = JournalPath(dir.path());
    try {
        AppendSchedulerJournalEntry(path, "/a.qmz", "/l.wnx", tuesdayMorning);
        ADD_FAILURE() << "no error";
    } catch (const FileCreateError& e) {
        EXPECT_EQ(std::string(e.what()), "Impossible de créer le fichier " + path);
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "Script"));
}

TEST(Journal, UnreadableJournalRaisesTheOpenError) {
    TempFolder dir;
    // A folder in the journal's place cannot be read as a file.
    std::filesystem::create_directories(dir / "Script/Journal_Orlimet.txt");
    const std::string path = JournalPath(dir.path());
    EXPECT_THROW(AppendSchedulerJournalEntry(path, "/a.qmz", "/l.wnx", tuesdayMorning),
                 FileOpenError);
    EXPECT_THROW(ReadJournalLines(dir / "Script/none.txt"), FileOpenError);
}

// The journal in a Script/ folder everybody may write, another user swapping a link to the
// user's private file in and out under its name while the user's entries are appended: no
// append ever copies that file, nor writes through the link.
TEST(Journal, AppendsRacedByALinkSwappedUnderTheNameNeverCopyThePrivateFile) {
    if (!CanRunAsOtherUser())
        GTEST_SKIP() << "needs root to swap the link as another user";
    TempFolder dir;
    ::chmod(dir.path().c_str(), 0755);
    const std::string secret = "secret de l'utilisateur";
    const std::string privateFile = dir.write("private/secret.txt", secret);
    ::chmod(privateFile.c_str(), 0600);
    const std::string folder = scriptFolder(dir);
    ::chmod(folder.c_str(), 0777);
    const std::string journal = folder + "Journal_Orlimet.txt";
    WriteJournalLines(journal, {"début"});
    const std::string stop = dir / "stop";

    // Bounded on both sides: the swapper stops at the user's signal or after its own count.
    std::future<std::string> swapper = std::async(std::launch::async, [&] {
        return AsOtherUser([&] {
            const std::string link = folder + "lien";
            // The link and the user's journal exchange their names, again and again; a link
            // the user's write replaced is made again.
            for (int i = 0; i < 2000000 && ::access(stop.c_str(), F_OK) != 0; ++i) {
                struct stat st {};
                struct stat atJournal {};
                const bool linkThere = ::lstat(link.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
                const bool linkAtJournal =
                    ::lstat(journal.c_str(), &atJournal) == 0 && S_ISLNK(atJournal.st_mode);
                if (!linkThere && !linkAtJournal) {
                    (void)::unlink(link.c_str());
                    if (::symlink(privateFile.c_str(), link.c_str()) != 0)
                        return std::string("cannot link");
                }
                if (::renameat2(AT_FDCWD, journal.c_str(), AT_FDCWD, link.c_str(),
                                RENAME_EXCHANGE) != 0 &&
                    errno != ENOENT)
                    return std::string("cannot exchange: ") + std::strerror(errno);
            }
            return std::string();
        });
    });
    for (int i = 0; i < 2000; ++i) {
        try {
            AppendToExistingJournal(journal, "ligne " + std::to_string(i));
        } catch (const Error&) {
            // A name gone for a moment may fail one append; it must never read through.
        }
    }
    std::ofstream(stop) << "fin";
    EXPECT_EQ(swapper.get(), "");

    EXPECT_EQ(ReadWholeFile(privateFile), secret);
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        SCOPED_TRACE(e.path().string());
        if (e.is_symlink())
            continue;
        EXPECT_EQ(ReadWholeFile(e.path()).find(secret), std::string::npos);
    }
}
