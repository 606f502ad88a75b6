#pragma once

#include <cstdint>
#include <string>
#include <vector>

class QPrinter;

// The archiver's system utilities: screen depth, printer scale, command line, temporary folder.

// Printer units per centimetre across and down the page; 0 until InitPrinterScale succeeds.
extern std::int32_t PrinterPxPerCmX;
extern std::int32_t PrinterPxPerCmY;

// Bits per pixel of the screen times its colour planes; 0 without a screen.
std::int32_t GetColorDepth();

// Sets the printer scale from the printable area of the printer. A printable area under 10 mm
// wide or high gives no scale: the globals stay as they were and the result is false, so the
// print command must not start a document.
bool InitPrinterScale(QPrinter& printer);
// The same from the printable size in millimetres and in printer units.
bool InitPrinterScale(int horzSizeMm, int vertSizeMm, int horzRes, int vertRes);

// Positions in millimetres on the page, in printer units (4 mm across and 3 mm down taken off).
std::int32_t MmToPrinterX(std::uint16_t mm);
std::int32_t MmToPrinterY(std::uint16_t mm);

// The program's parameters (without the program itself) joined by single blanks, with every
// character of code 32 or less removed from the end.
std::string GetCommandLineText();
std::string GetCommandLineText(const std::vector<std::string>& parameters);

// The system's temporary folder, ending in "/".
std::string GetWindowsTempPath();
