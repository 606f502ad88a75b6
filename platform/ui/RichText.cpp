/*
 * Reads RTF into a QTextDocument and writes a document back out as RTF. RtfReader walks the bytes
 * once, keeping a stack of GroupState copies that is pushed on '{' and popped on '}'. Text
 * collects in m_pending, and Flush inserts it with a character format built from the top state
 * before any property changes. Font and colour tables are gathered while parsing and looked up at
 * flush time, and Place moves the cursor into, across or out of a QTextTable. WriteRtf walks
 * blocks and fragments, gathers fonts and colours into tables written ahead of the body, and
 * Escaped keeps all output ASCII.
 */
#include "platform/ui/RichText.h"

#include <QColor>
#include <QFont>
#include <QMap>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextTable>

#include <cctype>
#include <cmath>
#include <vector>

namespace platform::ui {

namespace {

// Windows-1252 in 0x80..0x9F; 0 where the code page leaves a hole. The rest is Latin-1.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

// A byte in 0x80..0x9F with a table entry maps through the table; a byte in a hole, and every
// other byte, becomes the code point of the same value.
QChar FromCp1252(unsigned char byte) {
    if (byte >= 0x80 && byte < 0xA0 && kCp1252High[byte - 0x80] != 0)
        return QChar(kCp1252High[byte - 0x80]);
    return QChar(byte);
}

// The Windows-1252 byte of a character, or -1 when the code page has none.
int ToCp1252(char16_t c) {
    // ASCII and 0xA0..0xFF have the same values in Unicode and Windows-1252.
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF))
        return c;
    // Linear search of the 32 high entries; a zero hole never equals a character that reaches
    // here.
    for (int i = 0; i < 32; ++i)
        if (kCp1252High[i] == c)
            return 0x80 + i;
    return -1;
}

// Where the current group's characters and control words go.
enum class Destination { Text, Skip, FontTable, ColorTable };

// Copied whole on every '{', so whatever a group changes is undone when its '}' pops it.
struct GroupState {
    Destination dest = Destination::Text;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strike = false;
    // -1 means no \f was seen, and Flush falls back to m_defaultFont.
    int font = -1;
    // Half-points as RTF's \fs gives them: 24 is 12 points.
    int halfPoints = 24;
    // Colour table index of the text; 0 leaves the foreground unset, because Colour returns an
    // invalid colour for it.
    int color = 0;
    int highlight = 0; // colour table indexes of the background, 0 for none
    // Set by \cb and \chcbpat; Flush uses it only while highlight is 0.
    int shading = 0;
    bool hidden = false;
    int ucSkip = 1;
    // Paragraph properties travel with the group as in RTF.
    Qt::Alignment align = Qt::AlignLeft;
    int firstIndent = 0; // twips
    int leftIndent = 0;
    int rightIndent = 0;
    bool inTable = false;
};

// Holds a reference to the data, so the bytes must outlive Run.
class RtfReader {
public:
    RtfReader(const QByteArray& data, QTextDocument& document)
        : m_data(data), m_cursor(&document) {}

    // Clears the document inside one edit block, pushes the root state, steps through every byte,
    // then flushes whatever text is left.
    void Run() {
        m_cursor.beginEditBlock();
        m_cursor.select(QTextCursor::Document);
        m_cursor.removeSelectedText();
        m_cursor.setBlockFormat(QTextBlockFormat());
        m_cursor.setCharFormat(QTextCharFormat());
        m_stack.push_back(GroupState{});
        while (m_pos < m_data.size())
            Step();
        Flush();
        // With unbalanced input no '}' brought the stack back to depth 2, so the last paragraph
        // gets its format here instead.
        if (m_stack.size() > 1)
            ApplyBlockFormat();
        m_cursor.endEditBlock();
    }

private:
    // The stack is never empty once Run pushed the root, because '}' pops only above depth 1.
    GroupState& S() { return m_stack.back(); }

    void Step() {
        const char c = m_data[m_pos++];
        switch (c) {
        case '{':
            Flush();
            // The new group starts with a copy of the enclosing group's properties.
            m_stack.push_back(m_stack.back());
            break;
        case '}':
            Flush();
            // A font entry whose name lacks the closing ';' is still stored when its group ends.
            if (S().dest == Destination::FontTable && !m_fontName.isEmpty())
                EndFontEntry();
            // The last paragraph has no \par: it keeps the properties in force at the end.
            if (m_stack.size() == 2)
                ApplyBlockFormat();
            // Surplus closing braces leave the root state in place.
            if (m_stack.size() > 1)
                m_stack.pop_back();
            break;
        case '\\':
            ControlWord();
            break;
        // Bare line breaks in RTF are not text.
        case '\r':
        case '\n':
            break;
        default:
            // Every other byte is text in Windows-1252.
            Text(FromCp1252(static_cast<unsigned char>(c)));
        }
    }

    // Called just after a backslash. It reads a control symbol, or a word of letters followed by
    // an optional signed number and one delimiting space.
    void ControlWord() {
        if (m_pos >= m_data.size())
            return;
        const char c = m_data[m_pos];
        if (!std::isalpha(static_cast<unsigned char>(c))) {
            ++m_pos;
            switch (c) {
            case '\\':
            case '{':
            case '}':
                Text(QChar(c));
                break;
            case '~':
                Text(QChar(0x00A0));
                break;
            case '_':
                Text(QChar(0x2011));
                break;
            case '\'':
                Hex();
                break;
            case '*':
                // Marks the rest of this group as ignorable; the skip ends when the group is
                // popped.
                S().dest = Destination::Skip;
                break;
            case '\r':
            case '\n':
                // A backslash followed by a line break counts as \par.
                Paragraph();
                break;
            default:
                break; // \- optional hyphen, \| and the like show nothing
            }
            return;
        }
        const qsizetype start = m_pos;
        while (m_pos < m_data.size() && std::isalpha(static_cast<unsigned char>(m_data[m_pos])))
            ++m_pos;
        const QByteArray word = m_data.mid(start, m_pos - start);
        bool hasParam = false;
        long param = 0;
        bool negative = false;
        if (m_pos < m_data.size() && m_data[m_pos] == '-') {
            negative = true;
            ++m_pos;
        }
        while (m_pos < m_data.size() && std::isdigit(static_cast<unsigned char>(m_data[m_pos]))) {
            hasParam = true;
            // Digits past the cap are consumed but ignored, so the value stays within int:
            // "\fs123456789012" yields 123456789.
            if (param < 100000000)
                param = param * 10 + (m_data[m_pos] - '0');
            ++m_pos;
        }
        if (negative)
            param = -param;
        // Only one space is the delimiter; a second space is text.
        if (m_pos < m_data.size() && m_data[m_pos] == ' ')
            ++m_pos;
        Word(word, hasParam, static_cast<int>(param));
    }

    void Word(const QByteArray& w, bool hasParam, int p) {
        GroupState& s = S();
        // Toggles such as \b are on without a number or with a nonzero one, so \b0 turns bold off.
        const bool on = !hasParam || p != 0;
        if (w == "bin") {
            Flush();
            // \binN skips N raw bytes, even inside a skipped group; a negative N skips none.
            m_pos += std::max(0, p); // binary data of a picture or object
            return;
        }
        // Without its number it stands for no character.
        if (w == "u" && hasParam) {
            // A signed 16-bit unit, then ucSkip replacement characters for older readers.
            Text(QChar(static_cast<char16_t>(p < 0 ? p + 65536 : p)));
            // The fallback count is the one in force in the current group.
            SkipFallback(s.ucSkip);
            return;
        }
        // Inside the font table only \f numbers and nested destinations matter; other words are
        // ignored.
        if (s.dest == Destination::FontTable) {
            if (w == "f" && hasParam)
                m_fontIndex = p;
            else if (IsSkippedDestination(w))
                s.dest = Destination::Skip;
            return;
        }
        if (s.dest == Destination::ColorTable) {
            // A component without a number is 0.
            if (w == "red")
                m_red = p;
            else if (w == "green")
                m_green = p;
            else if (w == "blue")
                m_blue = p;
            return;
        }
        if (s.dest == Destination::Skip)
            return;
        if (w == "fonttbl") {
            s.dest = Destination::FontTable;
        } else if (w == "colortbl") {
            s.dest = Destination::ColorTable;
            // Components restart at zero so the first entry is not built from stale values.
            m_red = m_green = m_blue = 0;
        } else if (IsSkippedDestination(w)) {
            s.dest = Destination::Skip;
        } else if (w == "par") {
            Paragraph();
        } else if (w == "cell") {
            EndCell();
        } else if (w == "row") {
            EndRow();
        } else if (w == "nestcell") {
            Text(QChar('\t')); // a table inside a cell shows as the text of its cells
        } else if (w == "nestrow") {
            Text(QChar(QChar::LineSeparator));
        } else if (w == "line") {
            Text(QChar(QChar::LineSeparator));
        } else if (w == "tab") {
            Text(QChar('\t'));
        } else if (w == "emdash") {
            Text(QChar(0x2014));
        } else if (w == "endash") {
            Text(QChar(0x2013));
        } else if (w == "bullet") {
            Text(QChar(0x2022));
        } else if (w == "lquote") {
            Text(QChar(0x2018));
        } else if (w == "rquote") {
            Text(QChar(0x2019));
        } else if (w == "ldblquote") {
            Text(QChar(0x201C));
        } else if (w == "rdblquote") {
            Text(QChar(0x201D));
        } else if (w == "uc") {
            s.ucSkip = std::max(0, p);
        } else {
            Format(w, hasParam, p, on);
        }
    }

    // The set lambda flushes pending text with the old format before a character property changes,
    // so earlier text keeps its look; a repeated value does not split the run.
    void Format(const QByteArray& w, bool hasParam, int p, bool on) {
        GroupState& s = S();
        const auto set = [this](auto& field, auto value) {
            if (field != value) {
                Flush();
                field = value;
            }
        };
        if (w == "b")
            set(s.bold, on);
        else if (w == "i")
            set(s.italic, on);
        else if (w == "ul")
            set(s.underline, on);
        else if (w == "ulnone")
            set(s.underline, false);
        else if (w == "strike")
            set(s.strike, on);
        else if (w == "f" && hasParam)
            set(s.font, p);
        else if (w == "fs" && hasParam && p > 0)
            set(s.halfPoints, p);
        else if (w == "cf" && hasParam)
            set(s.color, p);
        else if (w == "highlight" && hasParam)
            set(s.highlight, p);
        else if ((w == "cb" || w == "chcbpat") && hasParam)
            set(s.shading, p);
        else if (w == "v")
            set(s.hidden, on);
        else if (w == "plain") {
            // Resets only character properties; paragraph properties stay.
            Flush();
            s.bold = s.italic = s.underline = s.strike = s.hidden = false;
            s.font = -1;
            s.halfPoints = 24;
            s.color = s.highlight = s.shading = 0;
        } else if (w == "pard") {
            // No flush is needed here, because the block format is applied only when the paragraph
            // ends.
            s.align = Qt::AlignLeft;
            s.firstIndent = s.leftIndent = s.rightIndent = 0;
            s.inTable = false;
        } else if (w == "intbl")
            s.inTable = true;
        else if (w == "ql")
            s.align = Qt::AlignLeft;
        else if (w == "qc")
            s.align = Qt::AlignHCenter;
        else if (w == "qr")
            s.align = Qt::AlignRight;
        else if (w == "qj")
            s.align = Qt::AlignJustify;
        else if (w == "fi")
            s.firstIndent = p;
        else if (w == "li")
            s.leftIndent = p;
        else if (w == "ri")
            s.rightIndent = p;
    }

    // Destinations whose content is not body text. \fldinst is listed but \fldrslt is not, so a
    // field's shown result still reaches the text.
    static bool IsSkippedDestination(const QByteArray& w) {
        static const char* const kSkipped[] = {
            "stylesheet",
            "info",
            "pict",
            "object",
            "header",
            "footer",
            "headerl",
            "headerr",
            "headerf",
            "footerl",
            "footerr",
            "footerf",
            "footnote",
            "themedata",
            "colorschememapping",
            "latentstyles",
            "datastore",
            "listtable",
            "listoverridetable",
            "rsidtbl",
            "generator",
            "xmlnstbl",
            "mmathPr",
            "filetbl",
            "revtbl",
            "fldinst",
        };
        for (const char* k : kSkipped)
            if (w == k)
                return true;
        return false;
    }

    void SkipFallback(int count) {
        while (count > 0 && m_pos < m_data.size()) {
            const char c = m_data[m_pos];
            if (c == '{' || c == '}')
                return;
            if (c == '\\') {
                // \'hh counts as one fallback character of four bytes.
                if (m_pos + 1 < m_data.size() && m_data[m_pos + 1] == '\'')
                    m_pos += 4;
                else {
                    // Another control word stands for one fallback character.
                    ++m_pos;
                    // The word and its digits are consumed, along with one delimiting space.
                    while (m_pos < m_data.size() &&
                           std::isalnum(static_cast<unsigned char>(m_data[m_pos])))
                        ++m_pos;
                    if (m_pos < m_data.size() && m_data[m_pos] == ' ')
                        ++m_pos;
                }
            } else {
                ++m_pos;
            }
            --count;
        }
    }

    void Hex() {
        int value = 0;
        int digits = 0;
        for (; digits < 2 && m_pos < m_data.size(); ++digits) {
            // Maps one byte to its digit value: ASCII digits first, then a..f in either case,
            // otherwise -1.
            const int d = QChar(m_data[m_pos]).isDigit() ? m_data[m_pos] - '0'
                          : std::isxdigit(static_cast<unsigned char>(m_data[m_pos]))
                              ? (std::tolower(static_cast<unsigned char>(m_data[m_pos])) - 'a' + 10)
                              : -1;
            // The escape ends at the first non-hex byte, so "\'4x" yields the character with value
            // 4 followed by 'x'.
            if (d < 0)
                break;
            value = value * 16 + d;
            ++m_pos;
        }
        // "\'" without a hex digit stands for no character, not for a NUL in the text.
        if (digits == 0)
            return;
        Text(FromCp1252(static_cast<unsigned char>(value)));
    }

    // Sends one character to where the current group's destination wants it.
    void Text(QChar c) {
        GroupState& s = S();
        switch (s.dest) {
        case Destination::Text:
            // Text marked with \v is dropped.
            if (!s.hidden)
                m_pending.append(c);
            break;
        case Destination::FontTable:
            // ';' ends a font entry; every other character builds the name.
            if (c == ';')
                EndFontEntry();
            else
                m_fontName.append(c);
            break;
        case Destination::ColorTable:
            if (c == ';') {
                // The first entry, empty and all zero, becomes an invalid colour meaning auto.
                // "{\colortbl;\red255\green0\blue0;}" gives [invalid, red], so \cf1 is red.
                m_colors.push_back(m_colors.empty() && m_red == 0 && m_green == 0 && m_blue == 0 &&
                                           !m_colorSeen
                                       ? QColor()
                                       : QColor(m_red, m_green, m_blue));
                m_colorSeen = true;
                m_red = m_green = m_blue = 0;
            }
            break;
        case Destination::Skip:
            break;
        }
    }

    // Stores the trimmed name under the last \f number; an index seen again replaces the earlier
    // name.
    void EndFontEntry() {
        m_fonts.insert(m_fontIndex, m_fontName.trimmed());
        m_fontName.clear();
    }

    // Inside a non-text destination \par only flushes. Otherwise it places the cursor, gives the
    // ending block the group's paragraph format, and opens a new block.
    void Paragraph() {
        Flush();
        if (S().dest != Destination::Text)
            return;
        Place();
        ApplyBlockFormat();
        m_cursor.insertBlock();
    }

    // Puts the cursor where the coming text belongs: into the table when its paragraph is a
    // cell's (the next cell once a \cell ended one, a new row once a \row ended one), after
    // the table once a paragraph outside it comes.
    void Place() {
        if (S().inTable) {
            if (!m_table) {
                // The first table paragraph creates a 1x1 table at the cursor, and the cursor
                // moves into its first cell.
                m_table = m_cursor.insertTable(1, 1, TableFormat());
                m_row = m_column = 0;
            } else if (m_rowEnded) {
                // Rows are added one at a time as \row ends them.
                m_table->appendRows(1);
                ++m_row;
                m_column = 0;
                m_cursor = m_table->cellAt(m_row, 0).firstCursorPosition();
            } else if (m_cellEnded) {
                ++m_column;
                // Columns grow when a row has more cells than any earlier row; a shorter row
                // leaves its trailing cells empty.
                if (m_column >= m_table->columns())
                    m_table->appendColumns(1);
                m_cursor = m_table->cellAt(m_row, m_column).firstCursorPosition();
            }
            m_rowEnded = m_cellEnded = false;
        } else if (m_table) {
            // Leaving the table: the cursor moves to the block after the table's frame.
            m_cursor = m_table->lastCursorPosition();
            m_cursor.movePosition(QTextCursor::NextBlock);
            // Forgetting the table means the next \intbl paragraph starts a new table.
            m_table = nullptr;
        }
    }

    // A collapsed, solid gray border of width 1 with no cell spacing and a padding of 3.
    static QTextTableFormat TableFormat() {
        QTextTableFormat format;
        format.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
        format.setBorder(1);
        format.setBorderBrush(QColor(Qt::gray));
        format.setCellSpacing(0);
        format.setCellPadding(3);
        format.setBorderCollapse(true);
        return format;
    }

    // \cell ends the cell the text went into; the next text opens the next one.
    void EndCell() {
        Flush();
        if (S().dest != Destination::Text)
            return;
        // A \cell is a cell's end even when \intbl was left out.
        const bool inTable = S().inTable;
        // \inTable is forced on for Place only and then restored, so the group's own state is
        // unchanged.
        S().inTable = true;
        Place();
        S().inTable = inTable;
        // The cell's paragraph properties go to the block inside the cell.
        ApplyBlockFormat();
        m_cellEnded = true;
    }

    // \row ends the row: the next cell's text goes into a new one.
    void EndRow() {
        Flush();
        if (S().dest != Destination::Text || !m_table)
            return;
        m_rowEnded = true;
        // Clearing the cell flag makes the next Place start a new row at column 0 instead of
        // moving on a column.
        m_cellEnded = false;
    }

    // Twips are divided by 20, so \li720 gives a left margin of 36.
    void ApplyBlockFormat() {
        const GroupState& s = S();
        QTextBlockFormat block;
        block.setAlignment(s.align);
        block.setTextIndent(s.firstIndent / 20.0);
        block.setLeftMargin(s.leftIndent / 20.0);
        block.setRightMargin(s.rightIndent / 20.0);
        m_cursor.setBlockFormat(block);
    }

    void Flush() {
        // Nothing pending means no empty fragment and no cursor move.
        if (m_pending.isEmpty())
            return;
        const GroupState& s = S();
        QTextCharFormat fmt;
        fmt.setFontWeight(s.bold ? QFont::Bold : QFont::Normal);
        fmt.setFontItalic(s.italic);
        fmt.setFontUnderline(s.underline);
        fmt.setFontStrikeOut(s.strike);
        // Half-points to points: \fs21 gives 10.5.
        fmt.setFontPointSize(s.halfPoints / 2.0);
        // A group without \f uses m_defaultFont, which stays 0 because \deff is not read.
        const auto font = m_fonts.constFind(s.font >= 0 ? s.font : m_defaultFont);
        // A missing or empty font name leaves the family unset.
        if (font != m_fonts.constEnd() && !font->isEmpty())
            fmt.setFontFamilies({*font});
        if (const QColor c = Colour(s.color); c.isValid())
            fmt.setForeground(c);
        // A highlight lies over the shading.
        if (const QColor c = Colour(s.highlight > 0 ? s.highlight : s.shading); c.isValid())
            fmt.setBackground(c);
        // The cursor is placed before inserting, so the text lands in the right cell or after the
        // table.
        Place();
        m_cursor.insertText(m_pending, fmt);
        m_pending.clear();
    }

    // The colour table's entry, invalid for 0 (the default), a missing or an auto entry.
    QColor Colour(int index) const {
        // Index 0 and indexes past the table give an invalid colour.
        if (index > 0 && index < static_cast<int>(m_colors.size()))
            return m_colors[index];
        return {};
    }

    // Borrowed from the caller; see the constructor.
    const QByteArray& m_data;
    qsizetype m_pos = 0;
    // The table now being filled; null while outside one.
    QTextTable* m_table = nullptr;
    int m_row = 0;
    int m_column = 0;
    // Set by \cell and \row and consumed by Place when the next text or paragraph arrives.
    bool m_cellEnded = false;
    bool m_rowEnded = false;
    QTextCursor m_cursor;
    std::vector<GroupState> m_stack;
    QString m_pending;
    QMap<int, QString> m_fonts;
    // The number of the latest \f in the font table; its entry takes the name read next.
    int m_fontIndex = 0;
    int m_defaultFont = 0;
    QString m_fontName;
    std::vector<QColor> m_colors;
    // Stays true after the first colour entry, so only the very first entry can become auto.
    bool m_colorSeen = false;
    // Colour components gathered until the ';' that ends an entry.
    int m_red = 0, m_green = 0, m_blue = 0;
};

QByteArray Escaped(const QString& text) {
    QByteArray out;
    for (const QChar ch : text) {
        const char16_t c = ch.unicode();
        if (c == '\\' || c == '{' || c == '}') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\t') {
            out += "\\tab ";
        } else if (c == QChar::LineSeparator || c == '\n') {
            out += "\\line ";
        } else if (c == QChar::ParagraphSeparator) {
            out += "\\par ";
        } else if (c >= 0x20 && c < 0x80) {
            out += static_cast<char>(c);
        } else if (const int b = ToCp1252(c); b >= 0x80) {
            out += "\\'" + QByteArray::number(b, 16).rightJustified(2, '0');
        } else if (c >= 0x80) {
            out += "\\u" + QByteArray::number(static_cast<short>(c)) + '?';
        }
    }
    return out;
}

} // namespace

// Leading whitespace is allowed: trimmed data must begin with "{\rtf".
bool ReadRtf(const QByteArray& data, QTextDocument& document) {
    if (!data.trimmed().startsWith("{\\rtf"))
        return false;
    RtfReader(data, document).Run();
    return true;
}

QByteArray WriteRtf(const QTextDocument& document) {
    QStringList fonts;
    std::vector<QColor> colors;
    // A family's position in the list is its RTF font number; a family seen again reuses its
    // number.
    const auto fontIndex = [&fonts](const QString& family) {
        qsizetype i = fonts.indexOf(family);
        if (i < 0) {
            fonts.push_back(family);
            i = fonts.size() - 1;
        }
        return static_cast<int>(i);
    };
    // Numbers are 1-based because the colour table's entry 0 is the empty auto entry.
    const auto colorIndex = [&colors](const QColor& c) {
        for (std::size_t i = 0; i < colors.size(); ++i)
            if (colors[i] == c)
                return static_cast<int>(i) + 1;
        colors.push_back(c);
        return static_cast<int>(colors.size());
    };
    const QFont base = document.defaultFont();
    // The default family is registered first so it becomes \f0, matching \deff0.
    fontIndex(base.family());

    QByteArray body;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        const QTextBlockFormat bf = block.blockFormat();
        QTextTable* table = QTextCursor(block).currentTable();
        const QTextTableCell cell = table ? table->cellAt(block.position()) : QTextTableCell();
        // A block that opens a cell in column 0 starts a row, so the row definition is written
        // before it.
        if (cell.isValid() && cell.column() == 0 && block.position() == cell.firstPosition()) {
            // A row's definition before its first cell: the columns evenly over 16 cm.
            body += "\\trowd\\trgaph70";
            for (int c = 1; c <= table->columns(); ++c)
                body += "\\cellx" + QByteArray::number(c * 9070 / table->columns());
            body += "\r\n";
        }
        // Every paragraph restarts from \pard so no earlier property carries over.
        body += cell.isValid() ? "\\pard\\intbl" : "\\pard";
        // Only horizontal alignment is written; left is the default and gets no word.
        const Qt::Alignment a = bf.alignment() & Qt::AlignHorizontal_Mask;
        if (a & Qt::AlignHCenter)
            body += "\\qc";
        else if (a & Qt::AlignRight)
            body += "\\qr";
        else if (a & Qt::AlignJustify)
            body += "\\qj";
        // Points times 20, rounded: 36 becomes 720.
        const auto twips = [](qreal points) { return QByteArray::number(qRound(points * 20)); };
        if (bf.textIndent() != 0)
            body += "\\fi" + twips(bf.textIndent());
        if (bf.leftMargin() != 0)
            body += "\\li" + twips(bf.leftMargin());
        if (bf.rightMargin() != 0)
            body += "\\ri" + twips(bf.rightMargin());
        // The space ends the last control word before any text.
        body += ' ';
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid())
                continue;
            const QTextCharFormat cf = fragment.charFormat();
            // Attributes the fragment does not set are taken from the document's default font.
            const QFont font = cf.font().resolve(base);
            qreal points = font.pointSizeF();
            // A size in pixels, as the viewer's pane sets it, at the 96 dots per inch of a screen.
            if (points <= 0)
                points = font.pixelSize() * 72.0 / 96.0;
            if (points <= 0)
                points = 12;
            // Each fragment is its own group, so its properties end at its '}'.
            body += "{\\f" + QByteArray::number(fontIndex(font.family()));
            // Half-points, rounded: 10.5 points gives \fs21.
            body += "\\fs" + QByteArray::number(static_cast<int>(std::lround(points * 2)));
            if (font.bold())
                body += "\\b";
            if (font.italic())
                body += "\\i";
            if (font.underline())
                body += "\\ul";
            if (font.strikeOut())
                body += "\\strike";
            // Only an explicit foreground brush is written; otherwise the reader's default colour
            // applies.
            if (cf.hasProperty(QTextFormat::ForegroundBrush) &&
                cf.foreground().style() != Qt::NoBrush)
                body += "\\cf" + QByteArray::number(colorIndex(cf.foreground().color()));
            if (cf.hasProperty(QTextFormat::BackgroundBrush) &&
                cf.background().style() != Qt::NoBrush)
                body += "\\highlight" + QByteArray::number(colorIndex(cf.background().color()));
            body += ' ' + Escaped(fragment.text()) + '}';
        }
        // The block's last character before its terminator is the cell's last position, so this
        // block ends the cell.
        if (cell.isValid() && block.position() + block.length() - 1 == cell.lastPosition()) {
            body += "\\cell";
            // A cell reaching the last column, counting its span, also ends the row.
            if (cell.column() + cell.columnSpan() >= table->columns())
                body += "\\row\r\n";
        } else if (block.next().isValid()) {
            body += "\\par\r\n";
        }
    }

    QByteArray out = "{\\rtf1\\ansi\\ansicpg1252\\deff0\\uc1{\\fonttbl";
    for (int i = 0; i < fonts.size(); ++i)
        out += "{\\f" + QByteArray::number(i) + ' ' + Escaped(fonts[i]) + ";}";
    // The leading ';' makes entry 0 auto, so the 1-based numbers from colorIndex line up with the
    // entries.
    out += "}\r\n{\\colortbl;";
    for (const QColor& c : colors)
        out += "\\red" + QByteArray::number(c.red()) + "\\green" + QByteArray::number(c.green()) +
               "\\blue" + QByteArray::number(c.blue()) + ';';
    out += "}\r\n" + body + "}\r\n";
    return out;
}

} // namespace platform::ui
