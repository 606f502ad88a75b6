#include "archiver/dialogs/Narvo.h"

#include "platform/ui/Desktop.h"
#include "platform/ui/Text.h"

#include <QCoreApplication>
#include <QDir>
#include <QPrinter>
#include <QStringList>

std::int32_t PrinterPxPerCmX = 0;
std::int32_t PrinterPxPerCmY = 0;

std::int32_t GetColorDepth() {
    // One plane on every screen this platform knows.
    return platform::ui::ScreenColorDepth();
}

bool InitPrinterScale(int horzSizeMm, int vertSizeMm, int horzRes, int vertRes) {
    // The page is cut to whole centimetres before the division, so the scale comes out a little
    // larger than the printer's true units per centimetre.
    const int widthCm = horzSizeMm / 10;
    const int heightCm = vertSizeMm / 10;
    if (widthCm <= 0 || heightCm <= 0)
        return false;
    PrinterPxPerCmX = horzRes / widthCm;
    PrinterPxPerCmY = vertRes / heightCm;
    return true;
}

bool InitPrinterScale(QPrinter& printer) {
    // The metrics of a printer are those of its printable area.
    return InitPrinterScale(printer.widthMM(), printer.heightMM(), printer.width(),
                            printer.height());
}

std::int32_t MmToPrinterX(std::uint16_t mm) {
    return (static_cast<std::int32_t>(mm) - 4) * PrinterPxPerCmX / 10;
}

std::int32_t MmToPrinterY(std::uint16_t mm) {
    return (static_cast<std::int32_t>(mm) - 3) * PrinterPxPerCmY / 10;
}

std::string GetCommandLineText(const std::vector<std::string>& parameters) {
    std::string text;
    for (const std::string& p : parameters) {
        text += p;
        text += ' ';
    }
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= 32)
        text.pop_back();
    return text;
}

std::string GetCommandLineText() {
    QStringList args = QCoreApplication::arguments();
    std::vector<std::string> parameters;
    for (qsizetype i = 1; i < args.size(); ++i)
        parameters.push_back(platform::ui::ToFileName(args[i]));
    return GetCommandLineText(parameters);
}

std::string GetWindowsTempPath() {
    std::string path = platform::ui::ToFileName(QDir::tempPath());
    if (path.empty() || path.back() != '/')
        path += '/';
    return path;
}
