/*
 * Checks IniFile, which reads and writes the keys of a sectioned settings file named by a path.
 * Section and key names match regardless of case. Values are read as strings, integers or Booleans
 * with a default, and every read and write goes back to the file, so changes by other writers are
 * seen. A write replaces the file, keeping unrelated lines byte for byte as well as links and
 * permissions. A failed write leaves the old file and no other entry in the folder. A batch,
 * opened with BeginBatch or the Batch guard, collects writes that reads already see, and applies
 * them in one replacement at commit, over the file as it is then; an uncommitted batch is dropped.
 */
#include "platform/IniFile.h"
#include "common/TempDir.h"
#include "platform/Errors.h"
#include "platform/FileStream.h"

#include <cerrno>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

using namespace platform;

namespace {

// The fixture mixes CRLF, LF and lone CR line ends, and has a section name with blanks inside its
// brackets, a line without "=" and a section named twice. One file serves both the string and the
// number tests.
const char* const fixture = "[Archive]\r\n"
                            "Auto_Arch=/home/u/Mes documents/a.qmz\r\n"
                            "Empty=\r\n"
                            "  Spaced  = x \r\n"
                            "NoEquals\r\n"
                            "[ script ]\r\n"
                            "AUTO_SCRIPT=/s.wnx\r\n"
                            "[Numbers]\n"
                            "Dec=42\n"
                            "Hex=0x1F\n"
                            "Neg=-7\n"
                            "Junk=abc\n"
                            "Tail=12abc\n"
                            "Empty=\n"
                            "Big=99999999999\n"
                            "HexAll=0xFFFFFFFF\n"
                            "HexNoDigits=0x\n"
                            "Min=-2147483648\n"
                            "Lead=  5\n"
                            "Around= 7 \t\n"
                            "Letters=3abc\n"
                            "OneX=1x\n"
                            "Inner=3 4\n"
                            "HexTail=0x1Fg\n"
                            "HexBlank=\t0x1F \n"
                            "HexNoDigitsBlank=0x \n"
                            "SignOnly=-\n"
                            "Two=2\n"
                            "Zero=0\n"
                            "[Dup]\r"
                            "k=first\r"
                            "k=second\r"
                            "[Dup]\r"
                            "other=x";

// Lists the names in a folder, used to show that a failed write left no extra entry.
std::vector<std::string> folderEntries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    return names;
}

} // namespace

TEST(IniFile, ReadsStringsByThePrivateProfileRules) {
    TempFolder dir;
    const IniFile ini(dir.write("a.cfg", fixture));
    struct Case {
        const char* section;
        const char* key;
        std::string expected;
    };
    // "[ script ]" is found as "Script", so blanks inside the brackets do not count. Only the
    // first [Dup] section is searched, so the key "other" in the second one is never found.
    const Case cases[] = {
        {"Archive", "Auto_Arch", "/home/u/Mes documents/a.qmz"},
        {"ARCHIVE", "auto_arch", "/home/u/Mes documents/a.qmz"},
        // Present and empty: no default.
        {"Archive", "Empty", ""},
        // Blanks around the key do not count; the value is all that follows "=".
        {"Archive", "Spaced", " x "},
        {"Script", "Auto_Script", "/s.wnx"},
        {"Archive", "NoEquals", "<default>"},
        {"Archive", "Missing", "<default>"},
        {"Nowhere", "Auto_Arch", "<default>"},
        // The first section and the first key of a name win.
        {"Dup", "k", "first"},
        {"Dup", "other", "<default>"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ini.ReadString(c.section, c.key, "<default>"), c.expected)
            << c.section << "/" << c.key;
}

TEST(IniFile, ReadsIntegersAndBooleans) {
    TempFolder dir;
    const IniFile ini(dir.write("a.cfg", fixture));
    // "0x1F" reads as 31. "0xFFFFFFFF" wraps to -1 as a 32-bit int, while decimal 99999999999 is
    // out of range and gives the default. "0x" without digits and "-" alone are refused.
    struct Case {
        const char* key;
        int integer;
        bool boolean;
    };
    // Default 99 for the integer read, false for the Boolean one.
    const Case cases[] = {
        {"Dec", 42, true},
        {"Hex", 31, true},
        {"Neg", -7, true},
        {"Junk", 99, false},
        {"Tail", 99, false},
        {"Empty", 99, false},
        {"Big", 99, false},
        {"HexAll", -1, true},
        {"HexNoDigits", 99, false},
        {"Min", -2147483647 - 1, true},
        {"Lead", 5, true},
        {"Two", 2, true},
        {"Zero", 0, false},
        {"Missing", 99, false},
        // Blanks around the number are allowed; anything else after its digits is not.
        {"Around", 7, true},
        {"Letters", 99, false},
        {"OneX", 99, false},
        {"Inner", 99, false},
        {"HexTail", 99, false},
        {"HexBlank", 31, true},
        {"HexNoDigitsBlank", 99, false},
        {"SignOnly", 99, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ini.ReadInteger("Numbers", c.key, 99), c.integer) << c.key;
        // ReadBool reads the value as an integer: nonzero is true and zero false. Anything
        // ReadInteger refuses gives the Boolean default, as the last check shows with true.
        EXPECT_EQ(ini.ReadBool("Numbers", c.key, false), c.boolean) << c.key;
    }
    EXPECT_TRUE(ini.ReadBool("Numbers", "Missing", true));
}

TEST(IniFile, MissingFileGivesTheDefaults) {
    TempFolder dir;
    const IniFile ini(dir / "none.cfg");
    EXPECT_EQ(ini.ReadString("A", "k", "d"), "d");
    EXPECT_EQ(ini.ReadInteger("A", "k", 7), 7);
    EXPECT_TRUE(ini.ReadBool("A", "k", true));
    // Reading never creates the file.
    EXPECT_FALSE(std::filesystem::exists(dir / "none.cfg"));
}

TEST(IniFile, LongValuesAreCutWithoutSplittingACharacter) {
    TempFolder dir;
    const std::string ascii(3000, 'a');
    // 2046 bytes then a two-byte "é": the cut at 2047 would fall inside it.
    const std::string accented = std::string(2046, 'b') + "éé";
    const IniFile ini(dir.write("a.cfg", "[S]\r\nA=" + ascii + "\r\nB=" + accented + "\r\n"));
    // A value longer than 2047 bytes is cut to 2047.
    EXPECT_EQ(ini.ReadString("S", "A", ""), std::string(2047, 'a'));
    // A cut at 2047 would keep only the first byte of "é", so the cut backs off to 2046 and drops
    // the whole character.
    EXPECT_EQ(ini.ReadString("S", "B", ""), std::string(2046, 'b'));
}

TEST(IniFile, WritesReplaceInPlaceOrAppendToTheSection) {
    TempFolder dir;
    const std::string path = dir / "a.cfg";
    IniFile ini(path);
    ini.WriteString("Archive", "Auto_Arch", "/a b/c.qmz");
    ini.WriteString("Script", "Auto_Script", "/l.wnx");
    // A new key goes at the end of its section, before the blank line that precedes the next
    // section.
    ini.WriteInteger("Archive", "Count", -3);
    // Rewrites the existing line in place. The section and key keep their first spelling,
    // Auto_Arch under [Archive].
    ini.WriteString("ARCHIVE", "AUTO_ARCH", "/new.qmz");
    // A new section is appended after an empty line. WriteBool writes 1 or 0, and the second write
    // replaces the first.
    ini.WriteBool("Execute", "Auto_Exec", true);
    ini.WriteBool("Execute", "Auto_Exec", false);
    EXPECT_EQ(ReadWholeFile(path), "[Archive]\r\n"
                                   "Auto_Arch=/new.qmz\r\n"
                                   "Count=-3\r\n"
                                   "\r\n"
                                   "[Script]\r\n"
                                   "Auto_Script=/l.wnx\r\n"
                                   "\r\n"
                                   "[Execute]\r\n"
                                   "Auto_Exec=0\r\n");
    EXPECT_EQ(ini.ReadString("Archive", "Auto_Arch", ""), "/new.qmz");
    EXPECT_EQ(ini.ReadInteger("archive", "count", 0), -3);
}

TEST(IniFile, WriteKeepsTheRestOfTheFileByteForByte) {
    TempFolder dir;
    // Foreign lines, Latin-1 bytes and LF line ends; only the line ends change.
    const std::string path = dir.write("a.cfg", "; r\xe9glages\n"
                                                "[S]\n"
                                                "  Key = old\n"
                                                "odd line\n"
                                                "[T]\n"
                                                "x=\xe9t\xe9");
    IniFile ini(path);
    // Only the value after "=" changes; the blanks and the text before "=" stay. Every line end
    // becomes CRLF, and the last line gains one.
    ini.WriteString("s", "key", "new");
    // A byte that is not valid UTF-8 is written and read back as it is.
    ini.WriteString("T", "y", "\xff");
    EXPECT_EQ(ReadWholeFile(path), "; r\xe9glages\r\n"
                                   "[S]\r\n"
                                   "  Key =new\r\n"
                                   "odd line\r\n"
                                   "[T]\r\n"
                                   "x=\xe9t\xe9\r\n"
                                   "y=\xff\r\n");
    EXPECT_EQ(ini.ReadString("T", "y", ""), "\xff");
}

TEST(IniFile, SeesWhatOthersWroteSince) {
    TempFolder dir;
    const std::string path = dir / "a.cfg";
    // Two objects on one path: neither keeps its own copy of the file between calls.
    IniFile first(path);
    IniFile second(path);
    first.WriteString("S", "a", "1");
    EXPECT_EQ(second.ReadString("S", "a", ""), "1");
    second.WriteString("S", "b", "2");
    // The first object's write starts from the file as the second left it.
    first.WriteString("S", "c", "3");
    EXPECT_EQ(ReadWholeFile(path), "[S]\r\na=1\r\nb=2\r\nc=3\r\n");
    EXPECT_EQ(first.ReadString("S", "b", ""), "2");

    // A change by another program, even of the same size.
    dir.write("a.cfg", "[S]\r\na=9\r\nb=2\r\nc=3\r\n");
    // The change is seen although the size is the same, so the reread does not hang on the size
    // alone.
    EXPECT_EQ(first.ReadString("S", "a", ""), "9");
}

TEST(IniFile, FailedWriteRaisesAndLeavesTheFileAsItWas) {
    TempFolder dir;
    const std::string path = dir.write("a.cfg", "[S]\r\nk=old\r\n");
    IniFile ini(path);

    // Every write fails with ENOSPC.
    SetWriteFaultHook([](const std::string&, std::int64_t, std::size_t) { return ENOSPC; });
    try {
        ini.WriteString("S", "k", "new");
        ADD_FAILURE() << "no error";
    } catch (const FileWriteError& e) {
        // The French message names the file, and sysError keeps the errno.
        EXPECT_EQ(std::string(e.what()), "Impossible d'écrire dans " + path);
        EXPECT_EQ(e.sysError(), ENOSPC);
    }
    SetWriteFaultHook({});
    EXPECT_EQ(ReadWholeFile(path), "[S]\r\nk=old\r\n");
    // a.cfg is the only entry left in the folder after the failure.
    EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"a.cfg"});

    IniFile nowhere(dir / "no/such/folder/a.cfg");
    // A folder that does not exist also raises FileWriteError.
    EXPECT_THROW(nowhere.WriteString("S", "k", "v"), FileWriteError);
}

TEST(IniFile, ValuesWithLineBreaksAreRefused) {
    TempFolder dir;
    const std::string path = dir.write("a.cfg", "[Archive]\r\nAuto_Arch=/a.qmz\r\n");
    IniFile ini(path);
    // Such a value would add a line of its own: here a forged switch.
    for (const char* value : {"/x.qmz\r\n[Execute]\r\nAuto_Exec=1", "/x\ny", "/x\r"})
        EXPECT_THROW(ini.WriteString("Archive", "Auto_Arch", value), FileWriteError);
    // A line break in a section name is refused in the same way, and none of the refusals changes
    // the file.
    EXPECT_THROW(ini.WriteString("A\nB", "k", "v"), FileWriteError);
    EXPECT_EQ(ReadWholeFile(path), "[Archive]\r\nAuto_Arch=/a.qmz\r\n");
}

TEST(IniFile, ReplacingKeepsPermissionsAndLinks) {
    TempFolder dir;
    const std::string real = dir.write("real.cfg", "[S]\r\nk=1\r\n");
    ::chmod(real.c_str(), 0640);
    const std::string link = dir / "link.cfg";
    ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);

    // Writing through the link must keep it a link and write its target, whose mode 0640 survives
    // the replacement.
    IniFile ini(link);
    ini.WriteString("S", "k", "2");
    struct stat st {};
    ASSERT_EQ(::lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(::stat(real.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(ReadWholeFile(real), "[S]\r\nk=2\r\n");
}

TEST(IniFile, BatchGivesTheBytesOfKeyByKeyWritesInOneReplacement) {
    struct Write {
        const char* section;
        const char* key;
        std::string value;
    };
    // The writes mix letter cases of one section and key, and both new and existing sections, so
    // the batch must merge them as separate writes would.
    const std::vector<Write> writes = {
        {"Window", "WidthSize", "640"},
        {"Window", "HeightSize", "480"},
        {"Application", "temporary", "/tmp/"},
        {"List", "A_Col0", "100"},
        {"list", "TRI", "2"},
        {"Application", "DateComment", "1"},
        {"Window", "widthsize", "700"},
    };
    const struct {
        const char* name;
        std::optional<std::string> before;
    } cases[] = {
        {"no file", std::nullopt},
        {"empty file", ""},
        {"keys present, foreign lines, LF ends",
         "; r\xe9glages\n[window]\n  WidthSize = 1\nodd line\n\n[List]\nTri=258\n[Other]\nx=1"},
        {"repeated section", "[List]\r\nA_Col0=1\r\n[List]\r\nTri=3\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder dir;
        const std::string one = dir / "one.cfg";
        const std::string batched = dir / "batched.cfg";
        if (c.before) {
            dir.write("one.cfg", *c.before);
            dir.write("batched.cfg", *c.before);
        }
        // byKey writes one.cfg one key at a time, giving the bytes the batch must produce.
        IniFile byKey(one);
        for (const Write& w : writes)
            byKey.WriteString(w.section, w.key, w.value);

        struct stat before {};
        // Records whether the file existed and its inode, to show below that nothing touched it
        // before the commit.
        const bool existed = ::stat(batched.c_str(), &before) == 0;
        IniFile ini(batched);
        IniFile::Batch batch(ini);
        for (const Write& w : writes)
            ini.WriteString(w.section, w.key, w.value);
        // Nothing reaches the file before the commit; the reads see the writes all the same.
        struct stat during {};
        EXPECT_EQ(::stat(batched.c_str(), &during) == 0, existed);
        if (existed) {
            EXPECT_EQ(during.st_ino, before.st_ino);
            EXPECT_EQ(ReadWholeFile(batched), *c.before);
        }
        // The pending writes are visible to reads. widthsize, written last with 700, wins over 640
        // and is found through WINDOW.
        EXPECT_EQ(ini.ReadInteger("WINDOW", "WidthSize", 0), 700);
        EXPECT_EQ(ini.ReadString("Application", "temporary", ""), "/tmp/");
        batch.Commit();
        EXPECT_FALSE(ini.Batching());
        EXPECT_EQ(ReadWholeFile(batched), ReadWholeFile(one));
        // After the commit the reads come from the file, where the last TRI write gave 2.
        EXPECT_EQ(ini.ReadInteger("List", "Tri", 0), 2);
    }
}

TEST(IniFile, BatchKeepsWhatAnotherWriterPutInMeanwhile) {
    TempFolder dir;
    const std::string path = dir.write("a.cfg", "[S]\r\na=1\r\n");
    IniFile ini(path);
    ini.BeginBatch();
    ini.WriteString("S", "b", "2");
    ini.WriteString("S", "a", "mine");
    // Another object writes c between the batch's writes and the commit.
    IniFile(path).WriteString("S", "c", "theirs");
    // Theirs is seen by the reads and kept by the commit; the batch's writes land at the
    // commit, over theirs for a key both wrote.
    EXPECT_EQ(ini.ReadString("S", "c", ""), "theirs");
    // A second outside write, this time to a, which the batch also wrote.
    IniFile(path).WriteString("S", "a", "theirs");
    ini.CommitBatch();
    // The commit applies the batch to the file as it is then. a keeps its line with the batch's
    // value, c stays, and the new b goes last.
    EXPECT_EQ(ReadWholeFile(path), "[S]\r\na=mine\r\nc=theirs\r\nb=2\r\n");
}

TEST(IniFile, BatchThatIsNotCommittedOrHasNothingWritesNothing) {
    TempFolder dir;
    const std::string path = dir.write("a.cfg", "[S]\r\nk=old\r\n");
    IniFile ini(path);
    {
        // The guard ends the batch when it leaves scope without Commit, and the collected writes
        // are dropped.
        IniFile::Batch batch(ini);
        ini.WriteString("S", "k", "new");
        // A refused value still raises at once; what was collected stays collected.
        EXPECT_THROW(ini.WriteString("S", "k2", "a\r\nb=c"), FileWriteError);
        EXPECT_EQ(ini.ReadString("S", "k", ""), "new");
    }
    // Once the guard is gone, reads see only the file again.
    EXPECT_FALSE(ini.Batching());
    EXPECT_EQ(ini.ReadString("S", "k", ""), "old");
    EXPECT_EQ(ReadWholeFile(path), "[S]\r\nk=old\r\n");

    // An empty batch creates no file.
    IniFile none(dir / "none.cfg");
    IniFile::Batch empty(none);
    // Committing a batch with no writes writes nothing.
    empty.Commit();
    EXPECT_FALSE(std::filesystem::exists(dir / "none.cfg"));
    // After a batch the writes reach the file one by one again.
    ini.WriteString("S", "k", "direct");
    EXPECT_EQ(ReadWholeFile(path), "[S]\r\nk=direct\r\n");
}

TEST(IniFile, FailedBatchCommitRaisesAndLeavesTheFileAsItWas) {
    TempFolder dir;
    const std::string path = dir.write("a.cfg", "[S]\r\nk=old\r\n");
    IniFile ini(path);
    ini.BeginBatch();
    ini.WriteString("S", "k", "new");
    ini.WriteString("T", "x", "1");
    SetWriteFaultHook([](const std::string&, std::int64_t, std::size_t) { return ENOSPC; });
    try {
        // The commit fails just as a direct write would.
        ini.CommitBatch();
        ADD_FAILURE() << "no error";
    } catch (const FileWriteError& e) {
        EXPECT_EQ(std::string(e.what()), "Impossible d'écrire dans " + path);
        EXPECT_EQ(e.sysError(), ENOSPC);
    }
    SetWriteFaultHook({});
    // The batch ends although its commit failed, and the file and folder are as before.
    EXPECT_FALSE(ini.Batching());
    EXPECT_EQ(ReadWholeFile(path), "[S]\r\nk=old\r\n");
    EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"a.cfg"});
}
