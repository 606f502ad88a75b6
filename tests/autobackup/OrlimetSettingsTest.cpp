/*
 * Checks how the backup scheduler's settings file is found, written and read. Saving writes five
 * keys, each in its own bracketed section, with CRLF line ends and a blank line between sections.
 * A later save rewrites the same layout. Loading returns nothing when the file is absent, and
 * otherwise falls back to a default only for a key that is missing. A save that fails partway
 * leaves the sections already written in the file.
 */
#include "autobackup/OrlimetSettings.h"
#include "common/TempDir.h"
#include "platform/Errors.h"
#include "platform/FileStream.h"

#include <cerrno>
#include <gtest/gtest.h>

using namespace platform;
using namespace autobackup;

TEST(OrlimetSettings, MissingFileIsNotRead) {
    TempFolder dir;
    // The folder path already ends in "/", so the file name is joined without a separator.
    EXPECT_EQ(OrlimetCfgPath(dir.path()), dir / "Orlimet.cfg");
    EXPECT_FALSE(LoadOrlimetSettings(OrlimetCfgPath(dir.path())).has_value());
}

TEST(OrlimetSettings, SaveWritesTheFiveKeysInOrderAndLoadsThemBack) {
    TempFolder dir;
    const std::string path = OrlimetCfgPath(dir.path());
    OrlimetSettings s;
    s.Auto_Arch = "/home/u/Mes archives/sauvegarde.qmz";
    s.Auto_Script = "/home/u/listes/tous mes documents.wnx";
    s.Auto_Exec = true;
    s.FJour = 3;
    s.FHeure = "07:45";
    SaveOrlimetSettings(path, s);
    // Auto_Exec is stored as 1 or 0, and FJour as plain decimal.
    EXPECT_EQ(ReadWholeFile(path),
              "[Archive]\r\nAuto_Arch=/home/u/Mes archives/sauvegarde.qmz\r\n\r\n"
              "[Script]\r\nAuto_Script=/home/u/listes/tous mes documents.wnx\r\n\r\n"
              "[Execute]\r\nAuto_Exec=1\r\n\r\n"
              "[Periode]\r\nFJour=3\r\n\r\n"
              "[Heure]\r\nFHeure=07:45\r\n");

    const auto back = LoadOrlimetSettings(path);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->Auto_Arch, s.Auto_Arch);
    EXPECT_EQ(back->Auto_Script, s.Auto_Script);
    EXPECT_EQ(back->Auto_Exec, true);
    EXPECT_EQ(back->FJour, 3);
    EXPECT_EQ(back->FHeure, "07:45");

    // A second save rewrites in place: the layout stays.
    s.Auto_Exec = false;
    // An empty hour is saved as is; the "empty hour" case below shows it loads back empty, not as
    // the default.
    s.FHeure = "";
    SaveOrlimetSettings(path, s);
    EXPECT_EQ(LoadOrlimetSettings(path)->Auto_Exec, false);
    EXPECT_NE(ReadWholeFile(path).find("[Execute]\r\nAuto_Exec=0\r\n\r\n[Periode]"),
              std::string::npos);
}

TEST(OrlimetSettings, DefaultsApplyOnlyToMissingKeys) {
    struct Case {
        const char* what;
        const char* content;
        std::string arch;
        bool exec;
        int jour;
        std::string heure;
    };
    // The defaults are empty paths, Auto_Exec false, FJour 0 and FHeure "20:00". Auto_Exec is true
    // for any nonzero number (2 gives true). Hex is read (0x7 gives 7) and blanks around a number
    // are allowed. A range is not checked (9 stays 9). A value with trailing letters, or with no
    // number, falls back to the default.
    const Case cases[] = {
        {"empty file", "", "", false, 0, "20:00"},
        {"no Heure section", "[Archive]\r\nAuto_Arch=/a.qmz\r\n", "/a.qmz", false, 0, "20:00"},
        {"empty hour", "[Heure]\r\nFHeure=\r\n", "", false, 0, ""},
        {"Auto_Exec 2", "[Execute]\r\nAuto_Exec=2\r\n", "", true, 0, "20:00"},
        {"Auto_Exec no number", "[Execute]\r\nAuto_Exec=oui\r\n", "", false, 0, "20:00"},
        {"day out of range", "[Periode]\r\nFJour=9\r\n", "", false, 9, "20:00"},
        {"day in hex", "[Periode]\r\nFJour=0x7\r\n", "", false, 7, "20:00"},
        {"day no number", "[Periode]\r\nFJour=lundi\r\n", "", false, 0, "20:00"},
        {"day with a tail", "[Periode]\r\nFJour=3abc\r\n", "", false, 0, "20:00"},
        {"Auto_Exec with a tail", "[Execute]\r\nAuto_Exec=1x\r\n", "", false, 0, "20:00"},
        {"day between blanks", "[Periode]\r\nFJour= 3 \r\n", "", false, 3, "20:00"},
    };
    for (const Case& c : cases) {
        TempFolder dir;
        // Each case gets its own folder, so no case reads another's file.
        const auto s = LoadOrlimetSettings(dir.write("Orlimet.cfg", c.content));
        ASSERT_TRUE(s.has_value()) << c.what;
        EXPECT_EQ(s->Auto_Arch, c.arch) << c.what;
        EXPECT_EQ(s->Auto_Script, "") << c.what;
        EXPECT_EQ(s->Auto_Exec, c.exec) << c.what;
        EXPECT_EQ(s->FJour, c.jour) << c.what;
        EXPECT_EQ(s->FHeure, c.heure) << c.what;
    }
}

TEST(OrlimetSettings, FailedSaveKeepsTheKeysWrittenBefore) {
    TempFolder dir;
    const std::string path = OrlimetCfgPath(dir.path());
    int writes = 0;
    // Each key replaces the file once: the third key's write fails.
    SetWriteFaultHook([&writes](const std::string&, std::int64_t, std::size_t) {
        // A nonzero errno from the hook makes that write fail; 0 lets it through.
        return ++writes == 3 ? EIO : 0;
    });
    OrlimetSettings s;
    s.Auto_Arch = "/a.qmz";
    s.Auto_Script = "/l.wnx";
    EXPECT_THROW(SaveOrlimetSettings(path, s), FileWriteError);
    // Cleared before the file is read, so that neither the read nor later tests see the fault.
    SetWriteFaultHook({});
    EXPECT_EQ(ReadWholeFile(path),
              "[Archive]\r\nAuto_Arch=/a.qmz\r\n\r\n[Script]\r\nAuto_Script=/l.wnx\r\n");
}
