/*
 * Tests the printer-scale globals and their converters, the joining of command-line parameters,
 * the temp path and the screen colour depth. ScaleGuard snapshots PrinterPxPerCmX and
 * PrinterPxPerCmY so each test that changes them leaves them as found.
 */
#include "archiver/dialogs/Narvo.h"

#include <QPrinter>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Puts the printer scale back as the test found it.
struct ScaleGuard {
    std::int32_t x = PrinterPxPerCmX;
    std::int32_t y = PrinterPxPerCmY;
    ~ScaleGuard() {
        PrinterPxPerCmX = x;
        PrinterPxPerCmY = y;
    }
};

} // namespace

TEST(Narvo, CommandLineTextJoinsParameters) {
    // Parameters are joined by one space and trailing blanks of the result are cut, while inner
    // runs and the leading space from an empty first parameter stay.
    const struct {
        std::vector<std::string> params;
        std::string text;
    } cases[] = {
        {{}, ""},
        {{"/home/u/Mes", "archives/a.qmz", "x"}, "/home/u/Mes archives/a.qmz x"},
        {{"/home/u/deux  blancs.qmz"}, "/home/u/deux  blancs.qmz"},
        {{"a", "b \t\r"}, "a b"},
        {{"  "}, ""},
        {{"", "a"}, " a"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetCommandLineText(c.params), c.text);
}

TEST(Narvo, PrinterScaleCutsThePageToWholeCentimetres) {
    ScaleGuard guard;
    // 203 mm holds 20 whole centimetres, so 4800 / 20 = 240; 287 mm holds 28, and 6774 / 28 =
    // 241.9 is truncated to 241.
    ASSERT_TRUE(InitPrinterScale(203, 287, 4800, 6774));
    EXPECT_EQ(PrinterPxPerCmX, 240);
    EXPECT_EQ(PrinterPxPerCmY, 241);

    // With both axes at 240 units per centimetre, each expected value is mm times 24 less 96 on X
    // and less 72 on Y, so small sizes give zero or below and 65535 mm still fits the 32-bit
    // result.
    const struct {
        std::int32_t (*fn)(std::uint16_t);
        std::uint16_t mm;
        std::int32_t units;
    } cases[] = {
        {MmToPrinterX, 185, 4344}, {MmToPrinterY, 10, 168}, {MmToPrinterX, 4, 0},
        {MmToPrinterX, 3, -24},    {MmToPrinterY, 0, -72},  {MmToPrinterX, 65535, 1572744},
    };
    PrinterPxPerCmY = 240;
    for (const auto& c : cases)
        EXPECT_EQ(c.fn(c.mm), c.units) << c.mm;
}

TEST(Narvo, PrintableAreaUnderOneCentimetreGivesNoScale) {
    ScaleGuard guard;
    PrinterPxPerCmX = 11;
    PrinterPxPerCmY = 12;
    // 9 mm and 0 mm hold no whole centimetre, so both calls fail and the earlier values stay.
    EXPECT_FALSE(InitPrinterScale(9, 200, 100, 4000));
    EXPECT_FALSE(InitPrinterScale(200, 0, 4000, 0));
    EXPECT_EQ(PrinterPxPerCmX, 11);
    EXPECT_EQ(PrinterPxPerCmY, 12);
}

TEST(Narvo, PrinterScaleOfAPdfPrinter) {
    ScaleGuard guard;
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setResolution(600);
    printer.setPageSize(QPageSize(QPageSize::A4));
    ASSERT_TRUE(InitPrinterScale(printer));
    // 600 dpi is 236.2 units per true centimetre; whole centimetres give a little more.
    EXPECT_EQ(PrinterPxPerCmX, printer.width() / (printer.widthMM() / 10));
    EXPECT_GE(PrinterPxPerCmX, 236);
    EXPECT_LE(PrinterPxPerCmX, 262);
}

TEST(Narvo, TempPathFollowsTmpdirAndEndsWithSlash) {
    const char* old = std::getenv("TMPDIR");
    const std::string saved = old ? old : "";
    ::setenv("TMPDIR", "/var/tmp", 1);
    // With or without a trailing slash in TMPDIR, the path ends with exactly one.
    EXPECT_EQ(GetWindowsTempPath(), "/var/tmp/");
    ::setenv("TMPDIR", "/var/tmp/", 1);
    EXPECT_EQ(GetWindowsTempPath(), "/var/tmp/");
    // The caller's TMPDIR is put back, or removed if it was unset.
    if (old)
        ::setenv("TMPDIR", saved.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
}

TEST(Narvo, ColorDepthOfTheScreen) {
    // The offscreen screen of the tests is a true-colour one.
    EXPECT_GT(GetColorDepth(), 8);
}
