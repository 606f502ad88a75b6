#pragma once

#include <array>
#include <string>

namespace platform {

// The user's regional settings, as the programs format dates and numbers with them.
// Texts are UTF-8; a separator may be more than one byte (U+202F in French).
struct RegionalSettings {
    std::string DateSeparator = "/";
    std::string TimeSeparator = ":";
    std::string DecimalSeparator = ".";
    std::string ThousandSeparator = ",";
    // Sunday first, as the day numbers of the date functions count them.
    std::array<std::string, 7> LongDayNames;
    std::array<std::string, 7> ShortDayNames;
    std::array<std::string, 12> LongMonthNames;
    std::array<std::string, 12> ShortMonthNames;
    // Pattern of the short date, in the letters of FormatDateTime ("dd/mm/yyyy").
    std::string ShortDateFormat = "dd/mm/yyyy";
    std::string ShortTimeFormat = "hh:nn";
    std::string LongTimeFormat = "hh:nn:ss";
};

// The settings in force; read from the user's locale on first use.
const RegionalSettings& Regional();
// Replaces the settings in force (tests, or a locale change).
void SetRegional(const RegionalSettings& settings);

// Settings read from a locale ("" for the user's own, from the environment).
RegionalSettings RegionalFromLocale(const std::string& localeName = "");
// Fixed French settings: "/" ":" "," and U+202F, French day and month names.
RegionalSettings FrenchRegional();

} // namespace platform
