/*
 * Tests the RTF reader and writer against QTextDocument. A document built with mixed fonts,
 * colours, alignments and non-ASCII text must survive WriteRtf followed by ReadRtf. Input shaped
 * like other writers' output must give the expected text and formats, while unknown groups are
 * skipped. Data that is not RTF must leave the target document untouched. RunsOf flattens a
 * document into its fragments, so formats can be compared one run at a time.
 */
#include "platform/ui/RichText.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>

#include <gtest/gtest.h>

using platform::ui::ReadRtf;
using platform::ui::WriteRtf;

namespace {

struct Run {
    QString text;
    QTextCharFormat format;
};

// A fragment is a stretch of text in one block sharing one character format. Runs therefore line
// up only if the reader splits formats exactly where the source did. Block boundaries are not
// recorded.
std::vector<Run> RunsOf(const QTextDocument& doc)
{
    std::vector<Run> runs;
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it)
            runs.push_back({it.fragment().text(), it.fragment().charFormat()});
    return runs;
}

QTextCharFormat Format(const QString& family, qreal points, bool bold, bool italic, bool underline,
                       bool strike, QColor colour = {})
{
    QTextCharFormat f;
    f.setFontFamilies({family});
    f.setFontPointSize(points);
    f.setFontWeight(bold ? QFont::Bold : QFont::Normal);
    f.setFontItalic(italic);
    f.setFontUnderline(underline);
    f.setFontStrikeOut(strike);
    // With no colour given, no foreground is set, so uncoloured runs compare as default on both
    // sides.
    if (colour.isValid())
        f.setForeground(colour);
    return f;
}

} // namespace

TEST(RichTextTest, RoundTripKeepsTextRunsAndParagraphs)
{
    QTextDocument doc;
    QTextCursor c(&doc);
    QTextBlockFormat centred;
    centred.setAlignment(Qt::AlignHCenter);
    centred.setTextIndent(5);
    c.setBlockFormat(centred);
    // Braces and the backslash are RTF control characters and must be escaped to come back as
    // text.
    c.insertText("Rapport {annuel} \\ ", Format("Arial", 12, true, false, false, false));
    // Accented Latin, the euro sign, Greek and an emoji outside the Basic Multilingual Plane all
    // have to pass through a 7-bit stream.
    c.insertText(QString::fromUtf8("été € Ω 😀"), Format("Times New Roman", 9, false, true, true, false, Qt::red));
    QTextBlockFormat right;
    right.setAlignment(Qt::AlignRight);
    right.setLeftMargin(36);
    c.insertBlock(right);
    // The tab and line separator stay inside the second paragraph, so the read-back document must
    // still have exactly two blocks.
    c.insertText(QString("col1\tcol2") + QChar(QChar::LineSeparator) + "ligne",
                 Format("Arial", 10.5, false, false, false, true, QColor(0, 0, 128)));

    const QByteArray rtf = WriteRtf(doc);
    for (char byte : rtf)
        ASSERT_LT(static_cast<unsigned char>(byte), 0x80) << "RTF is 7-bit";

    QTextDocument back;
    ASSERT_TRUE(ReadRtf(rtf, back));
    EXPECT_EQ(back.toPlainText(), doc.toPlainText());
    ASSERT_EQ(back.blockCount(), 2);
    // The alignment is masked to its horizontal part, since other alignment bits may also be set.
    EXPECT_EQ(back.begin().blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    EXPECT_DOUBLE_EQ(back.begin().blockFormat().textIndent(), 5);
    EXPECT_EQ(back.lastBlock().blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
    EXPECT_DOUBLE_EQ(back.lastBlock().blockFormat().leftMargin(), 36);

    const auto want = RunsOf(doc);
    const auto got = RunsOf(back);
    // Equal counts show that the reader neither merged nor split formatted runs.
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(want[i].text.toStdString());
        const QTextCharFormat& w = want[i].format;
        const QTextCharFormat& g = got[i].format;
        EXPECT_EQ(g.fontFamilies(), w.fontFamilies());
        EXPECT_DOUBLE_EQ(g.fontPointSize(), w.fontPointSize());
        EXPECT_EQ(g.fontWeight(), w.fontWeight());
        EXPECT_EQ(g.fontItalic(), w.fontItalic());
        EXPECT_EQ(g.fontUnderline(), w.fontUnderline());
        EXPECT_EQ(g.fontStrikeOut(), w.fontStrikeOut());
        EXPECT_EQ(g.foreground().color(), w.foreground().color());
    }
}

TEST(RichTextTest, ReadsWhatOtherWritersPutInAndSkipsTheRest)
{
    // \cf1 indexes the colour table, whose first entry is empty, so 1 is red. \fs counts half
    // points, so \fs20 is the 10 pt checked below. The panose, generator, info, stylesheet and
    // pict groups carry no document text and must not appear in the output.
    const QByteArray rtf =
        "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss\\fcharset0 Arial;}{\\f1\\froman "
        "Times New Roman{\\*\\panose 02020603050405020304};}}\r\n"
        "{\\colortbl ;\\red255\\green0\\blue0;}\r\n"
        "{\\*\\generator Writer 1.0;}{\\info{\\title Titre cach\\'e9}}"
        "{\\stylesheet{\\s0 Normal;}}\r\n"
        "\\viewkind4\\uc1\\pard\\qc\\f0\\fs20 Caf\\'e9 \\b gras\\b0  \\cf1 rouge\\cf0\r\n"
        "\\par\\pard\\f1\\fs30 prix\\~: 5 \\u8364?\\tab fin\\line suite "
        "{\\pict\\pngblip\\bin4 a{}b}\\\\ {\\uc0\\u937 } \\{x\\}\\par\r\n}";
    QTextDocument doc;
    ASSERT_TRUE(ReadRtf(rtf, doc));
    EXPECT_EQ(doc.toPlainText().toStdString(),
              "Caf\xc3\xa9 gras rouge\nprix : 5 \xe2\x82\xac\tfin\nsuite \\ \xce\xa9 {x}\n");
    EXPECT_TRUE(doc.toRawText().contains(QChar(0x00A0)));
    EXPECT_EQ(doc.begin().blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    const auto runs = RunsOf(doc);
    // The runs are "Café ", "gras" in bold, " ", and "rouge" in red.
    ASSERT_GE(runs.size(), 4u);
    EXPECT_EQ(runs[0].format.fontFamilies().toStringList(), QStringList{"Arial"});
    // \fs20 gives 20 half points, which is 10 points.
    EXPECT_DOUBLE_EQ(runs[0].format.fontPointSize(), 10);
    EXPECT_EQ(runs[1].text, "gras");
    EXPECT_EQ(runs[1].format.fontWeight(), QFont::Bold);
    EXPECT_EQ(runs[3].text, "rouge");
    EXPECT_EQ(runs[3].format.foreground().color(), QColor(Qt::red));
    EXPECT_EQ(runs.back().format.fontFamilies().toStringList(), QStringList{"Times New Roman"});
}

TEST(RichTextTest, DataThatIsNoRtfLeavesTheDocumentAlone)
{
    QTextDocument doc;
    doc.setPlainText("avant");
    // The inputs are an empty array, plain text, a cut-off header and binary bytes. All of them
    // are refused and the existing text stays.
    for (const char* data : {"", "texte simple", "{\\rt", "\xD0\xCF\x11\xE0 binaire"})
        EXPECT_FALSE(ReadRtf(QByteArray(data), doc)) << data;
    EXPECT_EQ(doc.toPlainText(), "avant");
    // Damaged RTF (groups never closed, a stray one closed) still gives its text, no crash.
    EXPECT_TRUE(ReadRtf("{\\rtf1 {\\b debut} fin}} reste {{{", doc));
    EXPECT_EQ(doc.toPlainText(), "debut fin reste ");
}
