/*
 * Tests ReadRtf and WriteRtf on QTextDocument: a round trip of a built document through 7-bit RTF,
 * reading RTF as other writers produce it, refusing data that is no RTF, character backgrounds and
 * hidden text, and tables. RunsOf flattens a document into its format runs and CellsOf into the
 * first table's cell texts. The tests compare these, plus blocks and plain text, between what went
 * in and what came back.
 */
#include "platform/ui/RichText.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextFrame>
#include <QTextTable>

#include <gtest/gtest.h>

#include <algorithm>

using platform::ui::ReadRtf;
using platform::ui::WriteRtf;

namespace {

struct Run {
    QString text;
    QTextCharFormat format;
};

// Walks every block in document order, including the blocks inside table cells, and each block's
// fragments. Qt keeps a fragment to one stretch of a single format, so a run is text whose whole
// format is shared.
std::vector<Run> RunsOf(const QTextDocument& doc) {
    std::vector<Run> runs;
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it)
            runs.push_back({it.fragment().text(), it.fragment().charFormat()});
    return runs;
}

// With the default invalid colour no foreground is set, so runs without a colour compare Qt's
// default brush on both sides.
QTextCharFormat Format(const QString& family, qreal points, bool bold, bool italic, bool underline,
                       bool strike, QColor colour = {}) {
    QTextCharFormat f;
    f.setFontFamilies({family});
    f.setFontPointSize(points);
    f.setFontWeight(bold ? QFont::Bold : QFont::Normal);
    f.setFontItalic(italic);
    f.setFontUnderline(underline);
    f.setFontStrikeOut(strike);
    if (colour.isValid())
        f.setForeground(colour);
    return f;
}

} // namespace

TEST(RichTextTest, RoundTripKeepsTextRunsAndParagraphs) {
    QTextDocument doc;
    QTextCursor c(&doc);
    QTextBlockFormat centred;
    centred.setAlignment(Qt::AlignHCenter);
    centred.setTextIndent(5);
    c.setBlockFormat(centred);
    // Braces and the backslash are RTF's own syntax characters, so the writer must escape them for
    // this text to come back unchanged.
    c.insertText("Rapport {annuel} \\ ", Format("Arial", 12, true, false, false, false));
    // Accented letters, the euro sign, omega and an emoji beyond the basic plane all have to be
    // written as escapes, since the next loop demands 7-bit output.
    c.insertText(QString::fromUtf8("été € Ω 😀"),
                 Format("Times New Roman", 9, false, true, true, false, Qt::red));
    QTextBlockFormat right;
    right.setAlignment(Qt::AlignRight);
    right.setLeftMargin(36);
    c.insertBlock(right);
    // A tab and an in-paragraph line break must survive. RTF's \fs counts half points, so 10.5
    // points has to be written as \fs21 and read back exactly.
    c.insertText(QString("col1\tcol2") + QChar(QChar::LineSeparator) + "ligne",
                 Format("Arial", 10.5, false, false, false, true, QColor(0, 0, 128)));

    const QByteArray rtf = WriteRtf(doc);
    for (char byte : rtf)
        ASSERT_LT(static_cast<unsigned char>(byte), 0x80) << "RTF is 7-bit";

    QTextDocument back;
    ASSERT_TRUE(ReadRtf(rtf, back));
    EXPECT_EQ(back.toPlainText(), doc.toPlainText());
    ASSERT_EQ(back.blockCount(), 2);
    // The alignment is masked so only its horizontal part is compared, whatever other flags the
    // reader sets.
    EXPECT_EQ(back.begin().blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    EXPECT_DOUBLE_EQ(back.begin().blockFormat().textIndent(), 5);
    EXPECT_EQ(back.lastBlock().blockFormat().alignment() & Qt::AlignHorizontal_Mask,
              Qt::AlignRight);
    EXPECT_DOUBLE_EQ(back.lastBlock().blockFormat().leftMargin(), 36);

    const auto want = RunsOf(doc);
    const auto got = RunsOf(back);
    // Equal counts mean formats were neither split nor merged differently, which the
    // index-by-index loop below relies on.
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

TEST(RichTextTest, ReadsWhatOtherWritersPutInAndSkipsTheRest) {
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
    // toPlainText turns the non-breaking space from \~ into a plain space; the next line checks
    // that toRawText still holds U+00A0.
    EXPECT_EQ(doc.toPlainText().toStdString(),
              "Caf\xc3\xa9 gras rouge\nprix : 5 \xe2\x82\xac\tfin\nsuite \\ \xce\xa9 {x}\n");
    EXPECT_TRUE(doc.toRawText().contains(QChar(0x00A0)));
    EXPECT_EQ(doc.begin().blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    const auto runs = RunsOf(doc);
    // Traced from the RTF: runs[0] is "Café " in Arial at \fs20, so 10 points. runs[1] is bold
    // "gras", runs[2] is the space after \b0, and runs[3] is "rouge" in colour 1, red.
    ASSERT_GE(runs.size(), 4u);
    EXPECT_EQ(runs[0].format.fontFamilies().toStringList(), QStringList{"Arial"});
    EXPECT_DOUBLE_EQ(runs[0].format.fontPointSize(), 10);
    EXPECT_EQ(runs[1].text, "gras");
    EXPECT_EQ(runs[1].format.fontWeight(), QFont::Bold);
    EXPECT_EQ(runs[3].text, "rouge");
    EXPECT_EQ(runs[3].format.foreground().color(), QColor(Qt::red));
    // The second paragraph switches to \f1, so its last run must be Times New Roman.
    EXPECT_EQ(runs.back().format.fontFamilies().toStringList(), QStringList{"Times New Roman"});
}

TEST(RichTextTest, DataThatIsNoRtfLeavesTheDocumentAlone) {
    QTextDocument doc;
    doc.setPlainText("avant");
    // Empty data, plain text, a truncated header and binary data all have to be refused, and each
    // refusal must leave the document as it was.
    for (const char* data : {"", "texte simple", "{\\rt", "\xD0\xCF\x11\xE0 binaire"})
        EXPECT_FALSE(ReadRtf(QByteArray(data), doc)) << data;
    EXPECT_EQ(doc.toPlainText(), "avant");
    // Damaged RTF (groups never closed, a stray one closed) still gives its text, no crash.
    EXPECT_TRUE(ReadRtf("{\\rtf1 {\\b debut} fin}} reste {{{", doc));
    EXPECT_EQ(doc.toPlainText(), "debut fin reste ");
}

namespace {

// The text of each cell of the document's first table, row by row; empty when it has none.
std::vector<std::vector<QString>> CellsOf(const QTextDocument& doc) {
    // Only direct child frames of the root are searched, and the first table found ends the
    // search.
    std::vector<std::vector<QString>> rows;
    for (QTextFrame* frame : doc.rootFrame()->childFrames()) {
        auto* table = qobject_cast<QTextTable*>(frame);
        if (!table)
            continue;
        for (int r = 0; r < table->rows(); ++r) {
            rows.emplace_back();
            for (int c = 0; c < table->columns(); ++c) {
                const QTextTableCell cell = table->cellAt(r, c);
                QTextCursor cursor = cell.firstCursorPosition();
                // Selecting from the cell's first to its last position makes selectedText join
                // paragraphs with U+2029, as the two-paragraph cases expect.
                cursor.setPosition(cell.lastCursorPosition().position(), QTextCursor::KeepAnchor);
                rows.back().push_back(cursor.selectedText());
            }
        }
        break;
    }
    return rows;
}

} // namespace

TEST(RichTextTest, BackgroundsAndHiddenText) {
    // Colour 0 is left empty, the default; 1 is yellow and 2 is blue.
    const QByteArray head =
        "{\\rtf1\\ansi{\\colortbl;\\red255\\green255\\blue0;\\red0\\green128\\blue255;}";
    const QColor yellow(255, 255, 0), blue(0, 128, 255);
    const struct {
        const char* body;
        const char* shown;  // the document's text
        const char* marked; // the run whose background is checked
        QColor background;  // invalid: none
    } cases[] = {
        {"avant {\\highlight1 fluo} apr\\'e8s", "avant fluo apr\xc3\xa8s", "fluo", yellow},
        {"avant \\cb2 fond\\cb0  apr\\'e8s", "avant fond apr\xc3\xa8s", "fond", blue},
        {"{\\chcbpat2 ombre}", "ombre", "ombre", blue},
        // The highlight lies over the shading; index 0 is the default, no background.
        {"{\\cb2\\highlight1 les deux}", "les deux", "les deux", yellow},
        {"{\\highlight0 sans}", "sans", "sans", {}},
        {"{\\highlight9 hors table}", "hors table", "hors table", {}},
        {"{\\cb1 \\plain remis}", "remis", "remis", {}},
        // Hidden text, \v up to \v0 or the end of its group, is not shown.
        {"vu\\v  cach\\'e9 {\\b gras}\\v0  revu", "vu revu", "revu", {}},
        {"vu {\\v cach\\'e9 \\u937?\\tab}revu", "vu revu", "revu", {}},
        {"vu \\v cach\\'e9 \\plain revu", "vu revu", "revu", {}},
    };
    // Each body is wrapped in the head and a closing brace. With \highlight9 the table has only
    // entries 0 to 2, so no background is set, and \plain clears the background \cb1 gave.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        QTextDocument doc;
        ASSERT_TRUE(ReadRtf(head + c.body + "}", doc));
        EXPECT_EQ(doc.toPlainText().toStdString(), c.shown);
        bool found = false;
        // Every run holding the marked text is checked, and found makes sure at least one exists.
        for (const auto& run : RunsOf(doc)) {
            if (!run.text.contains(QString::fromUtf8(c.marked)))
                continue;
            found = true;
            // The property is tested, not just the colour, because background() would give a
            // default brush even when none was set.
            const bool has = run.format.hasProperty(QTextFormat::BackgroundBrush);
            EXPECT_EQ(has, c.background.isValid());
            if (has) {
                EXPECT_EQ(run.format.background().color(), c.background);
            }
        }
        EXPECT_TRUE(found);
    }
}

TEST(RichTextTest, TablesKeepTheirCellsApart) {
    const QByteArray head = "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\f0 ";
    using Rows = std::vector<std::vector<QString>>;
    // In the third case the rows have 2, 1 and 3 cells. The table ends with 3 columns, and the
    // shorter rows are padded with empty cells.
    const struct {
        const char* body;
        Rows cells;
        const char* after; // the last paragraph's text
    } cases[] = {
        // As word processors write it: row properties, then the cells' paragraphs.
        {"avant\\par\\trowd\\trgaph108\\cellx2000\\cellx4000\\pard\\intbl Nom\\cell "
         "Taille\\cell\\row"
         "\\trowd\\cellx2000\\cellx4000\\pard\\intbl {\\b a.txt}\\cell 12\\cell\\row\\pard "
         "apr\\'e8s\\par",
         {{"Nom", "Taille"}, {"a.txt", "12"}},
         ""},
        // The row properties repeated after the cells, an empty cell, and text right after.
        {"\\pard\\intbl un\\cell\\cell trois\\cell{\\trowd\\cellx1\\cellx2\\cellx3\\row}\\pard fin",
         {{"un", "", "trois"}},
         "fin"},
        // A row with fewer cells than the first keeps the columns; one with more adds one.
        {"\\intbl a\\cell b\\cell\\row\\intbl c\\cell\\row\\intbl d\\cell e\\cell "
         "f\\cell\\row\\pard z",
         {{"a", "b", ""}, {"c", "", ""}, {"d", "e", "f"}},
         "z"},
        // Two paragraphs in one cell stay in it.
        {"\\intbl haut\\par bas\\cell droite\\cell\\row\\pard z",
         {{QString("haut") + QChar(QChar::ParagraphSeparator) + "bas", "droite"}},
         "z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        QTextDocument doc;
        ASSERT_TRUE(ReadRtf(head + c.body + "}", doc));
        EXPECT_EQ(CellsOf(doc), c.cells);
        // In the first case "après\par" ends its paragraph, so the last block left is empty.
        EXPECT_EQ(doc.lastBlock().text(), QString::fromUtf8(c.after));
        // No control word of the table shows as text.
        for (const char* word : {"cell", "row", "intbl", "trowd", "trgaph"})
            EXPECT_FALSE(doc.toPlainText().contains(word)) << word;
    }
    // The first case is read again to check the paragraph before the table and that bold inside a
    // cell is kept.
    QTextDocument first;
    ASSERT_TRUE(ReadRtf(head + cases[0].body + "}", first));
    EXPECT_EQ(first.begin().text(), "avant");
    const auto runs = RunsOf(first);
    const auto bold =
        std::find_if(runs.begin(), runs.end(), [](const auto& r) { return r.text == "a.txt"; });
    ASSERT_NE(bold, runs.end());
    EXPECT_EQ(bold->format.fontWeight(), QFont::Bold);
}

TEST(RichTextTest, TablesAndBackgroundsComeBackFromWhatIsWritten) {
    QTextDocument doc;
    QTextCursor c(&doc);
    c.insertText("avant");
    c.insertBlock();
    // The table goes after the "avant" block, so the round trip must keep a paragraph ahead of it.
    QTextTable* table = c.insertTable(2, 3);
    const char* texts[2][3] = {{"Nom", "Dossier", "Taille"}, {"a.txt", "", "12"}};
    for (int r = 0; r < 2; ++r)
        for (int col = 0; col < 3; ++col) {
            QTextCursor in = table->cellAt(r, col).firstCursorPosition();
            QTextCharFormat f;
            // Only cell (1,0), "a.txt", gets a background, checked after the round trip.
            if (r == 1 && col == 0)
                f.setBackground(QColor(255, 255, 0));
            in.insertText(texts[r][col], f);
        }
    // Two paragraphs in one cell.
    table->cellAt(1, 1).firstCursorPosition().insertText(QString("haut") +
                                                         QChar(QChar::ParagraphSeparator) + "bas");
    // The cursor moves to the block that follows the table, and "après" goes there, so it must
    // come back as the last block.
    c = table->lastCursorPosition();
    c.movePosition(QTextCursor::NextBlock);
    c.insertText(QString::fromUtf8("après"));

    QTextDocument back;
    ASSERT_TRUE(ReadRtf(WriteRtf(doc), back));
    // Checks the original really has two rows, so the comparison that follows isn't between two
    // empty lists.
    ASSERT_EQ(CellsOf(doc).size(), 2u);
    EXPECT_EQ(CellsOf(back), CellsOf(doc));
    EXPECT_EQ(back.begin().text(), "avant");
    EXPECT_EQ(back.lastBlock().text(), QString::fromUtf8("après"));
    const auto runs = RunsOf(back);
    const auto marked =
        std::find_if(runs.begin(), runs.end(), [](const auto& r) { return r.text == "a.txt"; });
    ASSERT_NE(marked, runs.end());
    EXPECT_EQ(marked->format.background().color(), QColor(255, 255, 0));
}
