#include "autobackup/Journal.h"
#include "common/TempDir.h"
#include "platform/Errors.h"

#include <filesystem>
#include <gtest/gtest.h>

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
