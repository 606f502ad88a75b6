/*
 * Checks the French formatting of numbers and dates. FormatFloatN rounds to a fixed number of
 * decimals and groups thousands with the current regional separators, whatever the C locale.
 * FormatDateTime expands day, month, year, hour, minute and second codes, with French names and
 * the regional separators. RegionalFromLocale reads separators, the short date pattern and day and
 * month names from an installed locale, and falls back to C values. FrenchRegional gives fixed
 * French settings, which tests alter and apply through RegionalGuard.
 */
#include "platform/Format.h"
#include "platform/Regional.h"
#include "TestTime.h"

#include <clocale>
#include <gtest/gtest.h>
#include <locale.h>

using namespace platform;

namespace {

// The narrow no-break space U+202F, used in the expected texts as the French thousands separator.
const std::string nnbsp = "\u202F";

// Probes a locale with newlocale, which leaves the process's locale alone, and frees it at once.
bool installed(const char* name) {
    const locale_t loc = ::newlocale(LC_ALL_MASK, name, static_cast<locale_t>(nullptr));
    if (loc == static_cast<locale_t>(nullptr))
        return false;
    ::freelocale(loc);
    return true;
}

} // namespace

TEST(FormatFloatN, FrenchSeparatorsAndRounding) {
    struct Case {
        double value;
        int decimals;
        std::string text;
    };
    // 0.125 and 2.5 are exact in binary, so they are true halves rather than values just below
    // one.
    const Case cases[] = {
        {3.5, 2, "3,50"},
        {0, 2, "0,00"},
        {123, 2, "123,00"},
        {1000, 2, "1" + nnbsp + "000,00"},
        {1234567.891, 2, "1" + nnbsp + "234" + nnbsp + "567,89"},
        {-1234.5, 2, "-1" + nnbsp + "234,50"},
        {-0.5, 2, "-0,50"},
        // Rounds to zero: no sign.
        {-0.001, 2, "0,00"},
        // A true half goes away from zero.
        {0.125, 2, "0,13"},
        {-0.125, 2, "-0,13"},
        // The carry runs through the groups.
        {999999.999, 2, "1" + nnbsp + "000" + nnbsp + "000,00"},
        {2.5, 0, "3"},
        {1234.4, 0, "1" + nnbsp + "234"},
        {-2.5, 0, "-3"},
        {0.4, 0, "0"},
        {3.14159, 4, "3,1416"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormatFloatN(c.value, c.decimals), c.text) << c.value << " " << c.decimals;
}

TEST(FormatFloatN, DoesNotDependOnTheCLocale) {
    // The programs run with the user's locale, whose decimal point may be a comma.
    if (!std::setlocale(LC_NUMERIC, "fr_FR.UTF-8"))
        GTEST_SKIP() << "fr_FR.UTF-8 is not installed";
    const std::string a = FormatFloatN(1234567.891, 2);
    const std::string b = FormatFloatN(3.5, 0);
    // The locale is reset before the checks, so a failed expectation cannot leave later tests with
    // a comma decimal point.
    std::setlocale(LC_NUMERIC, "C.UTF-8");
    EXPECT_EQ(a, "1" + nnbsp + "234" + nnbsp + "567,89");
    // 3.5 with no decimals is a true half and rounds away from zero to 4.
    EXPECT_EQ(b, "4");
}

TEST(FormatFloatN, OtherSeparators) {
    RegionalSettings s = FrenchRegional();
    s.DecimalSeparator = ".";
    s.ThousandSeparator = ",";
    RegionalGuard guard(s);
    // With "." and "," as separators, the same number comes out as 1,234,567.89.
    EXPECT_EQ(FormatFloatN(1234567.891, 2), "1,234,567.89");
}

TEST(FormatDateTime, PatternsInFrench) {
    // The seventh argument is the weekday, counted like tm_wday from Sunday as 0. So 2 gives
    // "mardi" and 4 gives "jeudi".
    const std::tm tue = MakeTm(2024, 3, 5, 9, 7, 4, 2);
    const std::tm aug = MakeTm(2023, 8, 15, 23, 0, 0, 2);
    const std::tm feb = MakeTm(2024, 2, 1, 0, 59, 0, 4);
    struct Case {
        std::tm when;
        const char* pattern;
        std::string text;
    };
    // "mm" means minutes right after an hour code and months otherwise, while "nn" always means
    // minutes. Single letters drop the leading zero, and "ddd" and "mmm" give the short names.
    const Case cases[] = {
        {tue, "dd/mm/yyyy hh:nn", "05/03/2024 09:07"},
        {tue, "[dd/mm/yyyy]", "[05/03/2024]"},
        {tue, "hh:mm", "09:07"},
        {tue, "hh:nn:ss", "09:07:04"},
        {tue, "dddd dd mmmm yyyy à hh:mm", "mardi 05 mars 2024 à 09:07"},
        {aug, "dddd dd mmmm yyyy à hh:mm", "mardi 15 août 2023 à 23:00"},
        {feb, "dddd dd mmmm yyyy à hh:mm", "jeudi 01 février 2024 à 00:59"},
        {tue, "d/m/yy h:n:s", "5/3/24 9:7:4"},
        {tue, "ddd d mmm", "mar. 5 mars"},
        // A month after a date stays a month; quoted text is copied.
        {tue, "'dd/mm' dd mm", "dd/mm 05 03"},
        {tue, "\"hh\" hh", "hh 09"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormatDateTime(c.pattern, c.when), c.text) << c.pattern;
}

TEST(FormatDateTime, RegionalSeparators) {
    RegionalSettings s = FrenchRegional();
    s.DateSeparator = "-";
    s.TimeSeparator = ".";
    RegionalGuard guard(s);
    // The "/" and ":" in the pattern are replaced by the regional date and time separators, not
    // copied.
    EXPECT_EQ(FormatDateTime("dd/mm/yyyy hh:nn", MakeTm(2024, 3, 5, 9, 7, 4, 2)),
              "05-03-2024 09.07");
}

TEST(FormatDateTime, TimeIsShownInLocalTime) {
    // 2024-07-01 00:30 UTC, summer time in Paris.
    EXPECT_EQ(FormatDateTime("dd/mm/yyyy hh:nn", static_cast<std::time_t>(1719793800)),
              "01/07/2024 02:30");
}

TEST(Regional, ReadFromInstalledLocales) {
    struct Case {
        const char* locale;
        const char* date;
        const char* time;
        const char* decimal;
        std::string thousands;
        const char* shortDate;
        const char* sunday;
        const char* february;
    };
    const Case cases[] = {
        {"fr_FR.UTF-8", "/", ":", ",", nnbsp, "dd/mm/yyyy", "dimanche", "février"},
        {"de_DE.UTF-8", ".", ":", ",", ".", "dd/mm/yyyy", "Sonntag", "Februar"},
        {"en_US.UTF-8", "/", ":", ".", ",", "mm/dd/yyyy", "Sunday", "February"},
        {"sv_SE.UTF-8", "-", ":", ",", nnbsp, "yyyy/mm/dd", "söndag", "februari"},
    };
    for (const Case& c : cases) {
        // A missing locale is a failure here, unlike the skip in the C-locale test above.
        if (!installed(c.locale)) {
            ADD_FAILURE() << c.locale << " is not installed";
            continue;
        }
        const RegionalSettings s = RegionalFromLocale(c.locale);
        EXPECT_EQ(s.DateSeparator, c.date) << c.locale;
        EXPECT_EQ(s.TimeSeparator, c.time) << c.locale;
        EXPECT_EQ(s.DecimalSeparator, c.decimal) << c.locale;
        EXPECT_EQ(s.ThousandSeparator, c.thousands) << c.locale;
        // ShortDateFormat uses "/" in place of the date separator. So Swedish gives yyyy/mm/dd
        // though its separator is "-", and German gives dd/mm/yyyy with ".".
        EXPECT_EQ(s.ShortDateFormat, c.shortDate) << c.locale;
        // Day names start with Sunday at index 0, and month names with January at index 0.
        EXPECT_EQ(s.LongDayNames[0], c.sunday) << c.locale;
        EXPECT_EQ(s.LongMonthNames[1], c.february) << c.locale;
    }
}

TEST(Regional, FrenchLocaleMatchesTheFixedFrenchSettings) {
    const RegionalSettings fromLocale = RegionalFromLocale("fr_FR.UTF-8");
    const RegionalSettings fixed = FrenchRegional();
    EXPECT_EQ(fromLocale.LongDayNames, fixed.LongDayNames);
    EXPECT_EQ(fromLocale.ShortDayNames, fixed.ShortDayNames);
    EXPECT_EQ(fromLocale.LongMonthNames, fixed.LongMonthNames);
    // Short month names are left out: the C library writes April in full ("avril").
    EXPECT_EQ(fromLocale.ThousandSeparator, fixed.ThousandSeparator);
}

TEST(Regional, UnknownLocaleFallsBackToC) {
    const RegionalSettings s = RegionalFromLocale("xx_NOWHERE.UTF-8");
    // An unknown name gives the C locale's values: "/" and "." as separators and English names.
    EXPECT_EQ(s.DateSeparator, "/");
    EXPECT_EQ(s.DecimalSeparator, ".");
    EXPECT_EQ(s.LongDayNames[0], "Sunday");
}
