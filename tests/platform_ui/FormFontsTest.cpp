// The fonts the forms name are shown in free fonts of the same metrics, and names in other
// scripts still draw.
#include "platform/ui/VandrelApplication.h"

#include <QFontInfo>
#include <QGlyphRun>
#include <QRawFont>
#include <QTextLayout>

#include <gtest/gtest.h>

TEST(FormFonts, NamedFontsAreShownInTheirMetricTwins) {
    platform::ui::MapFormFonts();
    const struct {
        const char* named;
        const char* shown;
    } fonts[] = {
        {"MS Sans Serif", "Liberation Sans"},
        {"Arial", "Liberation Sans"},
        {"Times New Roman", "Liberation Serif"},
        {"Courier New", "Liberation Mono"},
    };
    for (const auto& f : fonts) {
        SCOPED_TRACE(f.named);
        QFont font{QString::fromLatin1(f.named)};
        font.setPixelSize(11);
        const QFontInfo info(font);
        EXPECT_EQ(info.family().toStdString(), f.shown);
        EXPECT_EQ(info.pixelSize(), 11);
    }
    const QFontInfo form(platform::ui::FormFont());
    EXPECT_EQ(form.family().toStdString(), "Liberation Sans");
    EXPECT_EQ(form.pixelSize(), 11);
}

// A file name in Japanese or Chinese is drawn with real glyphs, not boxes.
TEST(FormFonts, NamesInEastAsianScriptsHaveGlyphs) {
    platform::ui::MapFormFonts();
    for (const char* name : {"報告書.txt", "日本語のファイル.qmz", "中文文件.doc"}) {
        SCOPED_TRACE(name);
        QTextLayout layout(QString::fromUtf8(name), platform::ui::FormFont());
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        int glyphs = 0;
        for (const QGlyphRun& run : layout.glyphRuns()) {
            const QRawFont font = run.rawFont();
            for (const quint32 glyph : run.glyphIndexes()) {
                ++glyphs;
                // Glyph 0 is the font's "missing" box.
                EXPECT_NE(glyph, 0u) << font.familyName().toStdString();
            }
        }
        EXPECT_GE(glyphs, QString::fromUtf8(name).size());
    }
}
