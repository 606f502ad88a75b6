#include "Checks.h"
#include "FuzzSupport.h"

#include "platform/ui/RichText.h"

#include <QByteArray>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextTable>

#include <cstdlib>
#include <memory>

namespace {

// Documents lay out text in fonts: a GUI application must exist, headless is enough.
void EnsureGuiApplication() {
    if (QGuiApplication::instance())
        return;
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static int argc = 1;
    static char name[] = "fuzz";
    static char* argv[] = {name, nullptr};
    static std::unique_ptr<QGuiApplication> app = std::make_unique<QGuiApplication>(argc, argv);
}

// Tables come back from a written document with empty paragraphs added to their cells: the text
// is compared only for documents without one.
bool HasTable(const QTextDocument& document) {
    for (const QTextFrame* frame : document.rootFrame()->childFrames())
        if (qobject_cast<const QTextTable*>(frame))
            return true;
    return false;
}

QString WithoutControls(QString text) {
    text.removeIf([](QChar c) { return c.unicode() < 0x20 && c != '\n' && c != '\t'; });
    return text;
}

// The text in a message, characters outside printable ASCII as \u{hex}.
std::string Escaped(const QString& text) {
    std::string out;
    for (const QChar c : text) {
        if (c.unicode() >= 0x20 && c.unicode() < 0x7F)
            out += static_cast<char>(c.unicode());
        else
            out += "\\u{" + QString::number(c.unicode(), 16).toStdString() + "}";
    }
    return out;
}

} // namespace

int CheckRichText(const std::uint8_t* data, std::size_t size) {
    EnsureGuiApplication();
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QTextDocument document;
    const QString before = QStringLiteral("before the reading");
    document.setPlainText(before);
    const bool read = platform::ui::ReadRtf(bytes, document);
    // Blanks and line ends before the group are allowed.
    FUZZ_CHECK(read == bytes.trimmed().startsWith("{\\rtf"), "RTF told from other data wrongly");
    if (!read) {
        FUZZ_CHECK(document.toPlainText() == before, "data that is no RTF changed the document");
        return 0;
    }
    const QString text = document.toPlainText();
    // A NUL comes only from one the data holds: raw, as a hex escape or as a Unicode number;
    // never from an escape that lacks its digits.
    static const QRegularExpression kNulInData(QStringLiteral(R"(\x00|\\'0|\\u-?[0-9])"));
    FUZZ_CHECK(!text.contains(QChar(0)) || kNulInData.match(QString::fromLatin1(bytes)).hasMatch(),
               "a NUL the data does not hold");
    // What was read, written and read again shows the same text. Control characters that stood
    // in the data as raw bytes do not come back alike: they are left out of the comparison.
    const QByteArray written = platform::ui::WriteRtf(document);
    QTextDocument again;
    FUZZ_CHECK(platform::ui::ReadRtf(written, again), "the written RTF is not read as RTF");
    FUZZ_CHECK(HasTable(document) || WithoutControls(again.toPlainText()) == WithoutControls(text),
               "the text changed through writing: " + Escaped(text) + " / " +
                   Escaped(again.toPlainText()));
    return 0;
}
