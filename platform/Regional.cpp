/*
 * Keeps the process's regional settings in one slot that is filled on first use: Regional() reads
 * the user's locale on its first call unless SetRegional filled the slot earlier.
 * RegionalFromLocale asks a POSIX locale for its date and time patterns, separators and day and
 * month names, and derives the separators and the short date pattern from those patterns.
 * FrenchRegional gives a fixed set instead.
 */
#include "platform/Regional.h"

#include <langinfo.h>
#include <locale.h>
#include <mutex>
#include <optional>

namespace platform {

namespace {

// Function-local static, so the slot is built on first use and stays empty until Regional() or
// SetRegional fills it.
std::optional<RegionalSettings>& current() {
    static std::optional<RegionalSettings> settings;
    return settings;
}

// First character run of a strftime pattern that is not a conversion: the separator.
std::string separatorOf(const std::string& fmt, const std::string& fallback) {
    // Each '%' is skipped together with the letter after it. The first other character starts the
    // run, which ends at the next '%'. For "%d.%m.%Y" this gives "."; a pattern made only of
    // conversions gives the fallback.
    for (std::size_t i = 0; i < fmt.size(); ++i) {
        if (fmt[i] == '%') {
            ++i;
            continue;
        }
        std::string sep;
        while (i < fmt.size() && fmt[i] != '%')
            sep += fmt[i++];
        return sep;
    }
    return fallback;
}

std::string shortDateFrom(const std::string& fmt, const std::string& sep) {
    std::string out;
    for (std::size_t i = 0; i < fmt.size(); ++i) {
        // A '%' at the very end, and every literal character, adds nothing.
        if (fmt[i] != '%' || i + 1 >= fmt.size()) {
            continue;
        }
        const char c = fmt[++i];
        std::string part;
        if (c == 'd' || c == 'e')
            part = "dd";
        else if (c == 'm')
            part = "mm";
        else if (c == 'Y')
            part = "yyyy";
        else if (c == 'y')
            part = "yy";
        else
            continue;
        // Parts are joined with "/": "%d.%m.%Y" gives "dd/mm/yyyy", and "%m/%d/%y" gives
        // "mm/dd/yy".
        if (!out.empty())
            out += "/";
        out += part;
    }
    (void)sep;
    return out.empty() ? "dd/mm/yyyy" : out;
}

} // namespace

const RegionalSettings& Regional() {
    if (!current())
        current() = RegionalFromLocale("");
    return *current();
}

void SetRegional(const RegionalSettings& settings) {
    current() = settings;
}

RegionalSettings RegionalFromLocale(const std::string& localeName) {
    RegionalSettings s;
    // The name "" takes the locale from the environment. An unknown name falls back to "C", and if
    // that fails too, the struct's defaults are returned.
    locale_t loc = ::newlocale(LC_ALL_MASK, localeName.c_str(), static_cast<locale_t>(nullptr));
    if (loc == static_cast<locale_t>(nullptr))
        loc = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    if (loc == static_cast<locale_t>(nullptr))
        return s;
    const std::string dFmt = ::nl_langinfo_l(D_FMT, loc);
    const std::string tFmt = ::nl_langinfo_l(T_FMT, loc);
    s.DateSeparator = separatorOf(dFmt, "/");
    // %T and %R hold no literal character, and both stand for colon-separated times.
    s.TimeSeparator = (tFmt == "%T" || tFmt == "%R") ? ":" : separatorOf(tFmt, ":");
    s.DecimalSeparator = ::nl_langinfo_l(RADIXCHAR, loc);
    s.ThousandSeparator = ::nl_langinfo_l(THOUSEP, loc);
    // An empty radix falls back to "."; an empty thousands separator is kept as it is.
    if (s.DecimalSeparator.empty())
        s.DecimalSeparator = ".";
    static const nl_item longDays[7] = {DAY_1, DAY_2, DAY_3, DAY_4, DAY_5, DAY_6, DAY_7};
    static const nl_item shortDays[7] = {ABDAY_1, ABDAY_2, ABDAY_3, ABDAY_4,
                                         ABDAY_5, ABDAY_6, ABDAY_7};
    static const nl_item longMonths[12] = {MON_1, MON_2, MON_3, MON_4,  MON_5,  MON_6,
                                           MON_7, MON_8, MON_9, MON_10, MON_11, MON_12};
    static const nl_item shortMonths[12] = {ABMON_1, ABMON_2,  ABMON_3,  ABMON_4,
                                            ABMON_5, ABMON_6,  ABMON_7,  ABMON_8,
                                            ABMON_9, ABMON_10, ABMON_11, ABMON_12};
    // nl_langinfo_l returns text owned by loc, so each name is copied into a std::string before
    // freelocale. DAY_1 and ABDAY_1 are Sunday, which matches the Sunday-first arrays.
    for (int i = 0; i < 7; ++i) {
        s.LongDayNames[i] = ::nl_langinfo_l(longDays[i], loc);
        s.ShortDayNames[i] = ::nl_langinfo_l(shortDays[i], loc);
    }
    for (int i = 0; i < 12; ++i) {
        s.LongMonthNames[i] = ::nl_langinfo_l(longMonths[i], loc);
        s.ShortMonthNames[i] = ::nl_langinfo_l(shortMonths[i], loc);
    }
    s.ShortDateFormat = shortDateFrom(dFmt, s.DateSeparator);
    ::freelocale(loc);
    return s;
}

RegionalSettings FrenchRegional() {
    RegionalSettings s;
    s.DateSeparator = "/";
    s.TimeSeparator = ":";
    s.DecimalSeparator = ",";
    // U+202F, the narrow no-break space, which takes three bytes in UTF-8.
    s.ThousandSeparator = "\u202F";
    s.LongDayNames = {"dimanche", "lundi", "mardi", "mercredi", "jeudi", "vendredi", "samedi"};
    s.ShortDayNames = {"dim.", "lun.", "mar.", "mer.", "jeu.", "ven.", "sam."};
    s.LongMonthNames = {"janvier", "février", "mars",      "avril",   "mai",      "juin",
                        "juillet", "août",    "septembre", "octobre", "novembre", "décembre"};
    s.ShortMonthNames = {"janv.", "févr.", "mars",  "avr.", "mai",  "juin",
                         "juil.", "août",  "sept.", "oct.", "nov.", "déc."};
    s.ShortDateFormat = "dd/mm/yyyy";
    s.ShortTimeFormat = "hh:nn";
    s.LongTimeFormat = "hh:nn:ss";
    return s;
}

} // namespace platform
