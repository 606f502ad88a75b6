/*
 * Reads and writes a settings file of sections and key=value lines, handled as a vector of lines.
 * Reads use a cached copy, which is reloaded whenever the file's existence, device, inode, size or
 * times change. Each write reads the file afresh, applies the change and replaces the whole file.
 * Between BeginBatch and CommitBatch writes are queued and reads see them laid over the current
 * lines; CommitBatch applies them in order to one fresh read with one replacement, and
 * DiscardBatch drops them. Section and key names compare ignoring case, and the first match wins.
 */
#include "platform/IniFile.h"

#include "platform/Errors.h"
#include "platform/TextFile.h"
#include "platform/Utf8.h"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <optional>
#include <string_view>
#include <sys/stat.h>

namespace platform {

namespace {

// Only spaces and tabs count as blanks here.
std::string_view trimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// The name of a section header line "[name]", or nullopt for any other line.
std::optional<std::string_view> sectionName(std::string_view line) {
    // "[ main ]x" gives "main", since text after the first ']' is ignored; "[]" gives an empty
    // name, and a line with no ']' is no header.
    line = trimBlanks(line);
    if (line.empty() || line.front() != '[')
        return std::nullopt;
    const auto close = line.find(']');
    if (close == std::string_view::npos)
        return std::nullopt;
    return trimBlanks(line.substr(1, close - 1));
}

// The header line of the first section of that name and the end of its lines; header is npos
// when there is none.
struct SectionRange {
    std::size_t header = std::string::npos;
    std::size_t end = 0;
};

// end is the next header of any name, or the line count. Later sections of the same name are never
// searched; with no match, header stays npos.
SectionRange findSection(const std::vector<std::string>& lines, const std::string& section) {
    SectionRange r;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto name = sectionName(lines[i]);
        if (!name)
            continue;
        if (r.header != std::string::npos) {
            r.end = i;
            return r;
        }
        if (SameTextIgnoringCase(*name, section))
            r.header = i;
    }
    r.end = lines.size();
    return r;
}

// Index of the key's line within the section, npos when absent; eq is the position of "=".
std::size_t findKey(const std::vector<std::string>& lines, const SectionRange& r,
                    const std::string& key, std::size_t& eq) {
    // The key is trimmed before it is compared, the value never is. A line without '=' is skipped,
    // and eq is only meaningful when a line is found.
    if (r.header == std::string::npos)
        return std::string::npos;
    for (std::size_t i = r.header + 1; i < r.end; ++i) {
        const std::string& line = lines[i];
        eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        if (SameTextIgnoringCase(trimBlanks(std::string_view(line).substr(0, eq)), key))
            return i;
    }
    return std::string::npos;
}

// " -12 " gives -12, "0x1F" 31, "0xFFFFFFFF" -1, "-2147483648" INT_MIN; "2147483648" and "--1"
// give nullopt.
std::optional<int> parseProfileInteger(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) {
        negative = s[i] == '-';
        ++i;
    }
    // "0x" needs a hex digit after it; "0x" alone falls back to decimal, reads the 0, and is then
    // refused because of the trailing 'x'.
    const bool hex = i + 2 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X') &&
                     std::isxdigit(static_cast<unsigned char>(s[i + 2]));
    if (hex)
        i += 2;
    // Unsigned: a second sign, a blank or no digit at all is refused.
    std::uint64_t value = 0;
    const auto res = std::from_chars(s.data() + i, s.data() + s.size(), value, hex ? 16 : 10);
    // Hexadecimal spans the 32 bits (0xFFFFFFFF is -1); decimal must fit an int.
    const std::uint64_t limit = hex ? 0xFFFFFFFFull : (negative ? 0x80000000ull : 0x7FFFFFFFull);
    if (res.ec != std::errc() || value > limit)
        return std::nullopt;
    // Only blanks may follow the digits: "3abc" or "1x" is no number.
    if (!trimBlanks(s.substr(static_cast<std::size_t>(res.ptr - s.data()))).empty())
        return std::nullopt;
    // Hexadecimal is taken as 32 bits with a sign, so "-0xFFFFFFFF" is -(-1) = 1. A decimal
    // magnitude of 2147483648 fits the int64 and negates to INT_MIN.
    const std::int64_t magnitude =
        hex ? static_cast<std::int32_t>(static_cast<std::uint32_t>(value))
            : static_cast<std::int64_t>(value);
    return static_cast<int>(negative ? -magnitude : magnitude);
}

bool hasLineBreak(const std::string& s) {
    return s.find_first_of("\r\n") != std::string::npos;
}

void applyWrite(std::vector<std::string>& lines, const std::string& section, const std::string& key,
                const std::string& value) {
    const SectionRange r = findSection(lines, section);
    std::size_t eq = 0;
    const std::size_t at = findKey(lines, r, key, eq);
    if (at != std::string::npos) {
        // Everything up to and including '=' is kept, key spelling and blanks included; only the
        // value is replaced.
        lines[at] = lines[at].substr(0, eq + 1) + value;
    } else if (r.header != std::string::npos) {
        // The new key goes after the section's last non-blank line. With a header at 3, "a=1" at
        // 4, a blank at 5 and the next header at 6, it goes in at 5, before the blank.
        std::size_t insertAt = r.header + 1;
        for (std::size_t i = r.header + 1; i < r.end; ++i)
            if (!trimBlanks(lines[i]).empty())
                insertAt = i + 1;
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(insertAt), key + "=" + value);
    } else {
        // A blank line separates the new section from earlier text, unless the file is empty or
        // already ends blank.
        if (!lines.empty() && !trimBlanks(lines.back()).empty())
            lines.emplace_back();
        lines.push_back("[" + section + "]");
        lines.push_back(key + "=" + value);
    }
}

} // namespace

IniFile::IniFile(std::string fileName) : m_fileName(std::move(fileName)) {}

// stat follows links. A file that is still missing compares equal to a cached missing one, so the
// empty lines are reused.
const std::vector<std::string>& IniFile::currentLines() const {
    Identity now;
    struct stat st {};
    if (::stat(m_fileName.c_str(), &st) == 0) {
        now.exists = true;
        now.device = st.st_dev;
        now.inode = st.st_ino;
        now.size = static_cast<std::uint64_t>(st.st_size);
        now.mtimeNs =
            static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        now.ctimeNs =
            static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    }
    // Both m_loaded and the identity must match; replaceWith clears m_loaded so that the next read
    // loads the file even if its identity looks unchanged.
    if (m_loaded && now == m_identity)
        return m_lines;
    std::string text;
    // A file that cannot be read gives the defaults, as a missing one does; so does one that
    // a write would not go through (a link or another user's file where others may write).
    if (now.exists && ReadFileForRewrite(m_fileName, text) != 0)
        text.clear();
    m_lines = SplitTextLines(text);
    m_identity = now;
    m_loaded = true;
    return m_lines;
}

// While writes are queued, a copy of the current lines gets them applied in order. The reference
// points at m_batchLines and holds until the next read.
const std::vector<std::string>& IniFile::readLines() const {
    if (m_pending.empty())
        return currentLines();
    m_batchLines = currentLines();
    for (const PendingWrite& w : m_pending)
        applyWrite(m_batchLines, w.section, w.key, w.value);
    return m_batchLines;
}

// The value is everything after the first '=', untrimmed, limited to MaxValueLength by
// Utf8CutLength; a missing section or key gives the default.
std::string IniFile::ReadString(const std::string& section, const std::string& key,
                                const std::string& defaultValue) const {
    const auto& lines = readLines();
    std::size_t eq = 0;
    const std::size_t at = findKey(lines, findSection(lines, section), key, eq);
    if (at == std::string::npos)
        return defaultValue;
    std::string value = lines[at].substr(eq + 1);
    value.resize(Utf8CutLength(value, MaxValueLength));
    return value;
}

int IniFile::ReadInteger(const std::string& section, const std::string& key,
                         int defaultValue) const {
    const auto& lines = readLines();
    std::size_t eq = 0;
    const std::size_t at = findKey(lines, findSection(lines, section), key, eq);
    if (at == std::string::npos)
        return defaultValue;
    // At most MaxValueLength bytes are parsed, and a value that is no number gives the default.
    const std::string_view value = std::string_view(lines[at]).substr(eq + 1, MaxValueLength);
    return parseProfileInteger(value).value_or(defaultValue);
}

bool IniFile::ReadBool(const std::string& section, const std::string& key,
                       bool defaultValue) const {
    // Any non-zero number is true, such as "2" or "0x10"; a missing or unparsable value gives the
    // default.
    return ReadInteger(section, key, defaultValue ? 1 : 0) != 0;
}

std::vector<std::string> IniFile::linesForWrite() const {
    // Always the file as it is now, whatever another object or program wrote since.
    std::string text;
    // A missing file gives no lines, so a write creates it; any other read error is thrown before
    // anything is written.
    const int readError = ReadFileForRewrite(m_fileName, text);
    if (readError != 0 && readError != ENOENT)
        throw FileWriteError(m_fileName, readError);
    return SplitTextLines(text);
}

void IniFile::replaceWith(const std::vector<std::string>& lines) {
    if (const int err = ReplaceFileWhole(m_fileName, JoinTextLines(lines)))
        throw FileWriteError(m_fileName, err);
    // Forces the next read to load the file, even if its identity happens to look the same.
    m_loaded = false;
}

void IniFile::WriteString(const std::string& section, const std::string& key,
                          const std::string& value) {
    // A line break in a value would start lines of its own: a path could forge other keys.
    if (hasLineBreak(section) || hasLineBreak(key) || hasLineBreak(value))
        throw FileWriteError(m_fileName, EINVAL);
    // The line-break check runs before queueing, so a queued value is refused as well.
    if (m_batching) {
        m_pending.push_back({section, key, value});
        return;
    }
    std::vector<std::string> lines = linesForWrite();
    applyWrite(lines, section, key, value);
    replaceWith(lines);
}

void IniFile::BeginBatch() {
    m_batching = true;
}

void IniFile::CommitBatch() {
    // The queue is emptied and batching ends before the file is written, so if the write throws,
    // the queued writes are gone and the batch is over.
    std::vector<PendingWrite> pending = std::move(m_pending);
    m_pending.clear();
    m_batching = false;
    if (pending.empty())
        return;
    std::vector<std::string> lines = linesForWrite();
    for (const PendingWrite& w : pending)
        applyWrite(lines, w.section, w.key, w.value);
    replaceWith(lines);
}

void IniFile::DiscardBatch() {
    m_pending.clear();
    m_batching = false;
}

void IniFile::WriteInteger(const std::string& section, const std::string& key, int value) {
    // std::to_string writes plain decimal, which parseProfileInteger reads back for every int,
    // INT_MIN included.
    WriteString(section, key, std::to_string(value));
}

void IniFile::WriteBool(const std::string& section, const std::string& key, bool value) {
    WriteString(section, key, value ? "1" : "0");
}

} // namespace platform
