#pragma once

#include <QByteArray>

class QTextDocument;

// A small RTF reader and writer over QTextDocument, for what a text viewer shows: paragraphs
// with their alignment and indents, line breaks and tabs, and runs of text in a font, a size, a
// colour, bold, italic, underline and strike-out. On reading, a run's background (highlight or
// shading) is kept too, tables become tables of the document, hidden text is left out, and
// pictures, styles and the document's other destinations are skipped.
namespace platform::ui {

// Replaces the document's content by the RTF data. False, leaving the document untouched, when
// the data is no RTF (it does not begin with "{\rtf").
bool ReadRtf(const QByteArray& data, QTextDocument& document);

// The document as RTF: plain ASCII, characters of Windows-1252 as \'hh and every other one as
// \uN. Runs without a font or size of their own take the document's default font; a run's
// background is written as its highlight, and a table's rows as RTF rows.
QByteArray WriteRtf(const QTextDocument& document);

} // namespace platform::ui
