/*
 * Checks that the low-disk-space journal line is added only to a journal file that already exists,
 * and that autobackup's reader sees it as a line of its own. The line is 133 code points long and
 * framed by runs of 23 '=' characters. Appending adds a CRLF after the existing text and another
 * after the new line. A folder in the journal file's place makes the append raise FileOpenError
 * rather than return false.
 */
#include "engine/UpdateJournal.h"
#include "autobackup/Journal.h"
#include "common/TempDir.h"
#include "platform/Errors.h"
#include "platform/Utf8.h"

#include <filesystem>
#include <gtest/gtest.h>

// The update's lines go into the journal that the scheduler's side reads (autobackup).

TEST(UpdateJournal, LowDiskLineOnlyInAnExistingJournal) {
    // Counts code points, not bytes: only NextCodePoint moves i, so it must step past a whole
    // UTF-8 sequence each time, and a multibyte character counts once.
    const std::string line = LowDiskSpaceJournalLine;
    std::size_t characters = 0;
    for (std::size_t i = 0; i < line.size(); ++characters)
        platform::NextCodePoint(line, i);
    EXPECT_EQ(characters, 133u);
    // Bytes 0 to 23 are the 23 '=' plus one space, so the frame itself is plain ASCII.
    EXPECT_EQ(line.substr(0, 24), std::string(23, '=') + " ");
    EXPECT_EQ(line.substr(line.size() - 24), " " + std::string(23, '='));

    TempFolder dir;
    std::filesystem::create_directories(dir / "Script");
    // With no journal file in Script, the append reports false and must not create the file.
    EXPECT_FALSE(AppendUpdateJournalLine(dir.path(), line));
    EXPECT_FALSE(std::filesystem::exists(dir / "Script/Journal_Orlimet.txt"));

    dir.write("Script/Journal_Orlimet.txt", "entry");
    EXPECT_TRUE(AppendUpdateJournalLine(dir.path(), line));
    // "entry" had no line end, so a CRLF is put before the new line and another after it.
    EXPECT_EQ(ReadWholeFile(dir / "Script/Journal_Orlimet.txt"), "entry\r\n" + line + "\r\n");
    EXPECT_EQ(autobackup::ReadJournalLines(autobackup::JournalPath(dir.path())),
              (std::vector<std::string>{"entry", line}));
}

TEST(UpdateJournal, UnreadableJournalRaisesTheOpenError) {
    TempFolder dir;
    // A folder in the journal's place cannot be read as a file.
    std::filesystem::create_directories(dir / "Script/Journal_Orlimet.txt");
    EXPECT_THROW(AppendUpdateJournalLine(dir.path(), LowDiskSpaceJournalLine),
                 platform::FileOpenError);
}
