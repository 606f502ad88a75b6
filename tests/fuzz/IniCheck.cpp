#include "Checks.h"
#include "FuzzSupport.h"

#include "platform/IniFile.h"
#include "platform/TextFile.h"

#include <charconv>
#include <set>
#include <string>
#include <utility>

namespace {

std::string AsciiUpper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return s;
}

std::string_view Trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// Names no line can hold: a key ends at the first "=", a section name at the first "]".
const std::string kNoKey = "no=key";
const std::string kNoSection = "no]section";

} // namespace

int CheckSettingsFile(const std::uint8_t* data, std::size_t size) {
    const fuzz::MemoryFile file(data, size);
    const platform::IniFile ini(file.Path());

    // The names the file seems to hold, and a few it cannot: every one must read by the rules.
    std::set<std::pair<std::string, std::string>> asked;
    std::string section;
    for (const std::string& line : platform::SplitTextLines(std::string(fuzz::Bytes(data, size)))) {
        const std::string_view t = Trimmed(line);
        if (t.starts_with('[') && t.find(']') != std::string_view::npos) {
            section = std::string(Trimmed(t.substr(1, t.find(']') - 1)));
            asked.insert({section, kNoKey});
        } else if (const auto eq = line.find('='); eq != std::string::npos) {
            asked.insert({section, std::string(Trimmed(std::string_view(line).substr(0, eq)))});
        }
        if (asked.size() >= 16)
            break;
    }
    asked.insert({kNoSection, "key"});

    const std::string missing = "\x01missing";
    for (const auto& [s, k] : asked) {
        const std::string value = ini.ReadString(s, k, missing);
        FUZZ_CHECK(value == missing || value.size() <= platform::IniFile::MaxValueLength,
                   "a value longer than the limit");
        FUZZ_CHECK(value.find_first_of("\r\n") == std::string::npos, "a value holds a line end");
        FUZZ_CHECK(ini.ReadString(AsciiUpper(s), AsciiUpper(k), missing) == value,
                   "names found with regard to case: [" + s + "] " + k);
        if (k == kNoKey || s == kNoSection)
            FUZZ_CHECK(value == missing, "a key the file cannot hold was found");
        // A value of plain decimal digits reads as that number, whatever the default.
        if (!value.empty() && value.size() <= 9 && value != missing &&
            value.find_first_not_of("0123456789") == std::string::npos) {
            int n = 0;
            std::from_chars(value.data(), value.data() + value.size(), n);
            FUZZ_CHECK(ini.ReadInteger(s, k, -1) == n && ini.ReadInteger(s, k, 7) == n,
                       "a plain number misread: " + value);
        }
        const int a = ini.ReadInteger(s, k, 0x5A5A);
        const int b = ini.ReadInteger(s, k, -0x5A5A);
        // The default applies to a key that is missing or is no number: then both defaults show.
        FUZZ_CHECK(a == b || (a == 0x5A5A && b == -0x5A5A), "a number read two ways");
        FUZZ_CHECK(ini.ReadBool(s, k, false) == (ini.ReadInteger(s, k, 0) != 0),
                   "a boolean not read as its number");
        if (value == missing)
            FUZZ_CHECK(a == 0x5A5A && b == -0x5A5A, "a number for a missing key");
    }
    return 0;
}
