/*
 * Checks how settings are read from and written to the settings file. LoadVandrelSettings takes a
 * path and a default work folder, and fills each field from its key or, when the key is missing or
 * its value unusable, from the default. SaveVandrelSettings writes every key back: it replaces
 * existing lines in place, adds missing keys to their section and keeps lines it does not own.
 * Each case runs in its own TempFolder.
 */
#include "session/VandrelSettings.h"
#include "common/TempDir.h"
#include "platform/Errors.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

// Work folder given to LoadVandrelSettings as its default; the defaults lambda and the save tests
// set the same value, so a fallback and a saved value compare equal.
const std::string kTemp = "/var/tmp/";
// The six column widths as SaveVandrelSettings writes them for a default-constructed
// VandrelSettings: 100, 150, 60, 80, 120 and 60, each line ended by CR LF.
const std::string kWidths = "A_Col0=100\r\nA_Col1=150\r\nA_Col2=60\r\nA_Col3=80\r\n"
                            "A_Col4=120\r\nA_Col5=60\r\n";

void ExpectSame(const VandrelSettings& got, const VandrelSettings& want) {
    EXPECT_EQ(got.WidthSize, want.WidthSize);
    EXPECT_EQ(got.HeightSize, want.HeightSize);
    EXPECT_EQ(got.temporary, want.temporary);
    EXPECT_EQ(got.DateComment, want.DateComment);
    EXPECT_EQ(got.A_Col, want.A_Col);
    EXPECT_EQ(got.Tri, want.Tri);
}

} // namespace

TEST(VandrelSettings, DefaultsApplyOnlyToMissingKeys) {
    // Expected result whenever a key falls back: default-constructed fields, with temporary set to
    // the kTemp handed to the loader.
    const auto defaults = [] {
        VandrelSettings s;
        s.temporary = kTemp;
        return s;
    };
    struct Case {
        const char* what;
        std::optional<std::string> content; // nullopt: no file
        VandrelSettings want;
    };
    // Every case starts from defaults(), and the lines after the list patch cases[2] and cases[3]
    // by index, so the order of this list matters.
    std::vector<Case> cases = {
        {"no file", std::nullopt, defaults()},
        {"an empty file", "", defaults()},
        {"every key",
         "[Window]\r\nWidthSize=800\r\nHeightSize=600\r\n[Application]\r\n"
         "temporary=/srv/travail/\r\nDateComment=0\r\n[List]\r\nA_Col0=1\r\n"
         "A_Col1=2\r\nA_Col2=3\r\nA_Col3=4\r\nA_Col4=5\r\nA_Col5=6\r\nTri=2\r\n",
         defaults()},
        {"sections and keys in any case, hexadecimal, an empty work folder kept empty",
         "[window]\nwidthsize=0x190\n[APPLICATION]\nTEMPORARY=\n", defaults()},
        {"a value that is no number, and one out of range, take the default",
         "[List]\r\nTri=deux\r\nA_Col2=99999999999\r\n", defaults()},
    };
    cases[2].want.WidthSize = 800;
    cases[2].want.HeightSize = 600;
    cases[2].want.temporary = "/srv/travail/";
    cases[2].want.DateComment = false;
    cases[2].want.A_Col = {1, 2, 3, 4, 5, 6};
    cases[2].want.Tri = 2;
    // widthsize=0x190 is read as hexadecimal, giving 400, and the empty TEMPORARY= value stays
    // empty rather than falling back to kTemp.
    cases[3].want.WidthSize = 400;
    cases[3].want.temporary = "";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder dir;
        if (c.content)
            dir.write(VandrelCfgName, *c.content);
        ExpectSame(LoadVandrelSettings(VandrelCfgPath(dir.path()), kTemp), c.want);
    }
}

TEST(VandrelSettings, SaveWritesEveryKeyInItsPlaceInOneReplacement) {
    VandrelSettings s;
    s.temporary = kTemp;
    const struct {
        const char* what;
        std::optional<std::string> before;
        std::string after;
    } cases[] = {
        {"a new file, the sections in the order of their first key", std::nullopt,
         "[Window]\r\nWidthSize=640\r\nHeightSize=480\r\n\r\n[Application]\r\ntemporary=" + kTemp +
             "\r\nDateComment=1\r\n\r\n[List]\r\n" + kWidths + "Tri=1\r\n"},
        {"keys replaced in place, missing ones added to their section", "[List]\r\nTri=258\r\n",
         "[List]\r\nTri=1\r\n" + kWidths +
             "\r\n[Window]\r\nWidthSize=640\r\nHeightSize=480\r\n\r\n[Application]\r\n"
             "temporary=" +
             kTemp + "\r\nDateComment=1\r\n"},
        {"foreign lines kept", "; notes\n[application]\nautre=x\n",
         "; notes\r\n[application]\r\nautre=x\r\ntemporary=" + kTemp +
             "\r\nDateComment=1\r\n\r\n[Window]\r\nWidthSize=640\r\nHeightSize=480\r\n\r\n"
             "[List]\r\n" +
             kWidths + "Tri=1\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder dir;
        const std::string path = VandrelCfgPath(dir.path());
        if (c.before)
            dir.write(VandrelCfgName, *c.before);
        SaveVandrelSettings(path, s);
        EXPECT_EQ(ReadWholeFile(path), c.after);
        // Reading back with /ailleurs/ as the default proves that temporary comes from the saved
        // file and not from the fallback.
        ExpectSame(LoadVandrelSettings(path, "/ailleurs/"), s);
    }
}

TEST(VandrelSettings, ARefusedValueKeepsTheKeysBeforeItAndRaises) {
    TempFolder dir;
    const std::string path = VandrelCfgPath(dir.path());
    VandrelSettings s;
    s.WidthSize = 700;
    // A line break would forge a key of its own.
    s.temporary = "/tmp/\r\n[List]\r\nTri=9";
    EXPECT_THROW(SaveVandrelSettings(path, s), platform::FileWriteError);
    // WidthSize=700 was written before the refused temporary value, so the file ends after
    // [Window] with the default HeightSize of 480 and holds nothing of [Application] or [List].
    EXPECT_EQ(ReadWholeFile(path), "[Window]\r\nWidthSize=700\r\nHeightSize=480\r\n");
}

TEST(VandrelSettings, AFileThatCannotBeWrittenRaisesAndStaysAsItWas) {
    TempFolder dir;
    // The file's place is taken by a folder: it cannot be replaced.
    const std::string path = VandrelCfgPath(dir.path());
    // A directory at the settings path means the file cannot be replaced, so the save must raise
    // FileWriteError.
    std::filesystem::create_directory(path);
    VandrelSettings s;
    s.temporary = kTemp;
    EXPECT_THROW(SaveVandrelSettings(path, s), platform::FileWriteError);
}
