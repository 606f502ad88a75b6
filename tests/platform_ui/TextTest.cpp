/*
 * FromBytes turns raw bytes into Qt text: valid UTF-8 is read as UTF-8, and anything else is
 * mapped byte by byte through Windows-1252, with bytes that table leaves unassigned kept as the
 * matching C1 code points. ToBytes and the file-name pair give a UTF-8 name back byte for byte.
 */
#include "platform/ui/Text.h"

#include <gtest/gtest.h>

using platform::ui::FromBytes;
using platform::ui::ToBytes;

TEST(Text, ValidUtf8IsShownAsUtf8) {
    EXPECT_EQ(FromBytes("Démarrer"), QStringLiteral("Démarrer"));
    EXPECT_EQ(FromBytes("€ 𝄞"), QString::fromUtf8("€ 𝄞"));
    EXPECT_EQ(FromBytes(""), QString());
}

TEST(Text, InvalidUtf8FallsBackToWindows1252) {
    struct Case {
        std::string bytes;
        QString shown;
    } cases[] = {
        {"Cr\xE9\xE9", QStringLiteral("Créé")},       // Latin-1 range
        {"\x80 \x9C\x9F", QString::fromUtf8("€ œŸ")}, // the 0x80..0x9F block
        {"\x93guillemets\x94", QString::fromUtf8("“guillemets”")},
        {"\x81\x8D", QString(QChar(0x81)) + QChar(0x8D)}, // unassigned: C1 controls
        {"\xC3", QString(QChar(0xC3))},                   // sequence cut short
        {"\xC0\xAF", QString(QChar(0xC0)) + QChar(0xAF)}, // overlong form
        {"\xED\xA0\x80", QString(QChar(0xED)) + QChar(0xA0) + QChar(0x20AC)}, // surrogate
    };
    // Each case is first confirmed invalid, and the fallback then covers the whole string. In the
    // surrogate case even the last byte goes through the single-byte table on its own.
    for (const Case& c : cases) {
        EXPECT_FALSE(platform::ui::IsValidUtf8(c.bytes)) << c.bytes;
        EXPECT_EQ(FromBytes(c.bytes), c.shown) << c.bytes;
    }
}

TEST(Text, TextAndFileNamesRoundTrip) {
    const std::string name = "/home/u/Étés/naïve 1€.txt";
    EXPECT_EQ(ToBytes(FromBytes(name)), name);
    EXPECT_EQ(platform::ui::ToFileName(platform::ui::FromFileName(name)), name);
    EXPECT_EQ(platform::ui::FromFileName(name), QString::fromUtf8(name.c_str()));
}
