#include "platform/ui/Text.h"

#include "platform/Utf8.h"

#include <QFile>

namespace platform::ui {

namespace {

// Windows-1252 at 0x80..0x9F; the five unassigned bytes map to the C1 controls, as Windows does.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

QString fromCp1252(const std::string& bytes) {
    QString out;
    out.reserve(static_cast<qsizetype>(bytes.size()));
    for (const char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        out.append(QChar(b >= 0x80 && b < 0xA0 ? kCp1252High[b - 0x80] : char16_t(b)));
    }
    return out;
}

} // namespace

bool IsValidUtf8(const std::string& bytes) {
    // NextCodePoint gives 0xDC00 + byte for a byte that starts no valid sequence.
    for (std::size_t i = 0; i < bytes.size();) {
        // Plain ASCII needs no decoding: a large text is mostly that.
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        const char32_t cp = platform::NextCodePoint(bytes, i);
        if (cp >= 0xDC00 && cp <= 0xDCFF)
            return false;
    }
    return true;
}

QString FromBytes(const std::string& bytes) {
    if (IsValidUtf8(bytes))
        return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
    return fromCp1252(bytes);
}

std::string ToBytes(const QString& text) {
    return text.toUtf8().toStdString();
}

QString FromFileName(const std::string& name) {
    return QFile::decodeName(QByteArray(name.data(), static_cast<qsizetype>(name.size())));
}

std::string ToFileName(const QString& name) {
    return QFile::encodeName(name).toStdString();
}

} // namespace platform::ui
