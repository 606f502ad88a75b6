#include "platform/ui/PictureLoader.h"

#include "platform/Errors.h"
#include "platform/FileStream.h"
#include "platform/FileSys.h"
#include "platform/TextFile.h"
#include "platform/ui/Text.h"

#include <QBuffer>
#include <QColorSpace>
#include <QFile>
#include <QImageReader>
#include <QPainter>

#include <Magick++.h>

#include <bit>
#include <clocale>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <locale.h>
#include <mutex>
#include <string_view>

#include <jpeglib.h>

namespace platform::ui {

namespace {

enum class Reader {
    Qt,          // a Qt image plugin
    Jpeg,        // libjpeg directly
    Magick,      // a Magick++ coder
    QtThenMagick // Qt first, Magick++ for the variants Qt refuses (TIFF compressions)
};

struct Format {
    const char* extension;
    Reader reader;
    const char* qtFormat;
    const char* magickFormat;
};

// In the loader's registration order. EMF, CEL, PIC and PSP have no reader on this platform.
// Targa goes to Magick++: Qt's reader refuses files without the 2.0 footer and gives wrong
// rows for others.
constexpr Format kFormats[] = {
    {"BMP", Reader::Qt, "bmp", nullptr},
    {"ICO", Reader::Qt, "ico", nullptr},
    {"WMF", Reader::Magick, nullptr, "WMF"},
    {"JPG", Reader::Jpeg, nullptr, nullptr},
    {"JPEG", Reader::Jpeg, nullptr, nullptr},
    {"RLE", Reader::Qt, "bmp", nullptr},
    {"DIB", Reader::Qt, "bmp", nullptr},
    {"WIN", Reader::Magick, nullptr, "TGA"},
    {"VST", Reader::Magick, nullptr, "TGA"},
    {"VDA", Reader::Magick, nullptr, "TGA"},
    {"TGA", Reader::Magick, nullptr, "TGA"},
    {"ICB", Reader::Magick, nullptr, "TGA"},
    {"TIFF", Reader::QtThenMagick, "tiff", "TIFF"},
    {"TIF", Reader::QtThenMagick, "tiff", "TIFF"},
    {"FAX", Reader::QtThenMagick, "tiff", "TIFF"},
    {"PCX", Reader::Magick, nullptr, "PCX"},
    {"PCC", Reader::Magick, nullptr, "PCX"},
    {"SCR", Reader::Magick, nullptr, "PCX"},
    {"RPF", Reader::Magick, nullptr, "RLA"},
    {"RLA", Reader::Magick, nullptr, "RLA"},
    {"SGI", Reader::Magick, nullptr, "SGI"},
    {"RGBA", Reader::Magick, nullptr, "SGI"},
    {"RGB", Reader::Magick, nullptr, "SGI"},
    {"BW", Reader::Magick, nullptr, "SGI"},
    {"PSD", Reader::Magick, nullptr, "PSD"},
    {"PDD", Reader::Magick, nullptr, "PSD"},
    {"PPM", Reader::Qt, "ppm", nullptr},
    {"PGM", Reader::Qt, "pgm", nullptr},
    {"PBM", Reader::Qt, "pbm", nullptr},
    {"PCD", Reader::Magick, nullptr, "PCD"},
    {"GIF", Reader::Qt, "gif", nullptr},
    {"CUT", Reader::Magick, nullptr, "CUT"},
    {"PNG", Reader::Qt, "png", nullptr},
};

// The C library's numbers in the C locale on this thread while it lasts, the rest of the
// program keeping the user's: ImageMagick writes the drawing of a metafile as text through
// printf and reads it back as C numbers, which a decimal comma breaks.
class CNumbersOnThisThread {
public:
    CNumbersOnThisThread() {
        const locale_t base = ::duplocale(::uselocale(static_cast<locale_t>(nullptr)));
        if (base == static_cast<locale_t>(nullptr))
            return;
        m_c = ::newlocale(LC_NUMERIC_MASK, "C", base);
        if (m_c == static_cast<locale_t>(nullptr)) {
            ::freelocale(base);
            return;
        }
        m_previous = ::uselocale(m_c);
    }
    ~CNumbersOnThisThread() {
        if (m_c == static_cast<locale_t>(nullptr))
            return;
        ::uselocale(m_previous);
        ::freelocale(m_c);
    }
    CNumbersOnThisThread(const CNumbersOnThisThread&) = delete;
    CNumbersOnThisThread& operator=(const CNumbersOnThisThread&) = delete;

private:
    locale_t m_c = static_cast<locale_t>(nullptr);
    locale_t m_previous = static_cast<locale_t>(nullptr);
};

void InitMagickOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        const CNumbersOnThisThread numbers;
        Magick::InitializeMagick(nullptr);
    });
}

bool QtReads(const char* format) {
    return format && QImageReader::supportedImageFormats().contains(QByteArray(format));
}

bool MagickReads(const char* format) {
    if (!format)
        return false;
    InitMagickOnce();
    try {
        return Magick::CoderInfo(format).isReadable();
    } catch (const std::exception&) {
        return false;
    }
}

bool Available(const Format& f) {
    switch (f.reader) {
    case Reader::Qt:
        return QtReads(f.qtFormat);
    case Reader::Jpeg:
        return true;
    case Reader::Magick:
        return MagickReads(f.magickFormat);
    case Reader::QtThenMagick:
        return QtReads(f.qtFormat) || MagickReads(f.magickFormat);
    }
    return false;
}

const Format* FormatOf(const std::string& path) {
    std::string ext = platform::AsciiUpper(platform::ExtractFileExt(path));
    if (ext.size() < 2)
        return nullptr;
    ext.erase(0, 1);
    for (const Format& f : kFormats)
        if (ext == f.extension)
            return Available(f) ? &f : nullptr;
    return nullptr;
}

// Screens show sRGB: a picture that carries another colour space of its own is converted.
QImage InSrgb(QImage image) {
    const QColorSpace space = image.colorSpace();
    if (!image.isNull() && space.isValid() && space != QColorSpace(QColorSpace::SRgb))
        image.convertToColorSpace(QColorSpace(QColorSpace::SRgb));
    return image;
}

std::uint32_t Le32(const QByteArray& data, qsizetype at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(data[at + i]);
    return v;
}

std::uint32_t Be32(const QByteArray& data, qsizetype at) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v = (v << 8) | static_cast<unsigned char>(data[at + i]);
    return v;
}

// The colour space of a PNG stream's values as ImageMagick renders them. An ICC profile or the
// sRGB chunk names its own. Otherwise only the gamma counts, not the chromaticities, and only
// as ImageMagick takes it: a stored gamma above 0.75 marks linear values; any other (the usual
// 1/2.2 first) stands for sRGB itself, not for a pure power to convert.
enum class PngValues { OwnSpace, Linear, Srgb };

PngValues PngValuesOf(const QByteArray& data) {
    PngValues values = PngValues::Srgb;
    qsizetype at = 8;
    while (at + 8 <= data.size()) {
        const std::uint32_t length = Be32(data, at);
        const QByteArray type = data.mid(at + 4, 4);
        if (type == "iCCP" || type == "sRGB")
            return PngValues::OwnSpace;
        if (type == "gAMA" && length == 4 && at + 12 <= data.size())
            values = Be32(data, at + 8) > 75000 ? PngValues::Linear : PngValues::Srgb;
        if (type == "IDAT" || type == "IEND" || length > static_cast<std::uint32_t>(data.size()))
            break;
        at += 12 + static_cast<qsizetype>(length);
    }
    return values;
}

// A channel of n bits widened to 8 by repeating its bits, as ImageMagick widens the 5- and
// 6-bit channels of 16-bit bitmaps: their white is 255, not 248 or 252. Qt's reader shifts the
// value into the high bits, which it keeps; the table maps its result.
void WidenChannel(std::uint32_t mask, unsigned char (&table)[256]) {
    for (int c = 0; c < 256; ++c)
        table[c] = static_cast<unsigned char>(c);
    if (mask == 0)
        return;
    const std::uint32_t field = mask >> std::countr_zero(mask);
    const int bits = std::popcount(field);
    if ((field & (field + 1)) != 0 || (bits != 5 && bits != 6))
        return;
    for (int c = 0; c < 256; ++c) {
        const int v = c >> (8 - bits);
        table[c] = static_cast<unsigned char>((v << (8 - bits)) | (v >> (2 * bits - 8)));
    }
}

// The channels of a 16-bit bitmap as ImageMagick renders them: uncompressed 5-5-5 or the masks
// of its bit fields.
QImage WidenSixteenBitChannels(const QByteArray& data, QImage image) {
    constexpr qsizetype kInfo = 14; // after the file header
    if (image.isNull() || data.size() < kInfo + 40 + 12 || !data.startsWith("BM") ||
        Le32(data, kInfo) < 40 ||
        (static_cast<unsigned char>(data[kInfo + 14]) | static_cast<unsigned char>(data[kInfo + 15])
                                                            << 8) != 16)
        return image;
    const std::uint32_t compression = Le32(data, kInfo + 16);
    std::uint32_t masks[3] = {0x7C00, 0x03E0, 0x001F};
    if (compression == 3 || compression == 6) { // bit fields, with alpha for 6
        for (int i = 0; i < 3; ++i)
            masks[i] = Le32(data, kInfo + 40 + 4 * i);
    } else if (compression != 0) {
        return image;
    }
    unsigned char red[256], green[256], blue[256];
    WidenChannel(masks[0], red);
    WidenChannel(masks[1], green);
    WidenChannel(masks[2], blue);
    if (!image.hasAlphaChannel())
        image.convertTo(QImage::Format_RGB32);
    else if (image.format() != QImage::Format_ARGB32)
        image.convertTo(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            row[x] = qRgba(red[qRed(row[x])], green[qGreen(row[x])], blue[qBlue(row[x])],
                           qAlpha(row[x]));
    }
    return image;
}

QImage ReadWithQt(const QByteArray& data, const char* format) {
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
    // The extension decides the format, not what the bytes claim to be.
    reader.setAutoDetectImageFormat(false);
    QImage image = reader.read();
    const std::string_view name = format;
    if (name == "png") {
        const PngValues values = PngValuesOf(data);
        if (values != PngValues::OwnSpace)
            image.setColorSpace(values == PngValues::Linear ? QColorSpace(QColorSpace::SRgbLinear)
                                                            : QColorSpace());
    } else if (name == "bmp") {
        image = WidenSixteenBitChannels(data, std::move(image));
    }
    return InSrgb(std::move(image));
}

// The pixels of a Magick++ picture in sRGB: through its embedded ICC profile when it has one,
// else by ImageMagick's own conversion from the colour space it was read in (Photo CD's YCC,
// CMYK, Lab...). Grey stays grey: exported as RGBA it already shows right.
void ToSrgb(Magick::Image& image) {
    if (image.iccColorProfile().length() > 0) {
        static const QByteArray srgb = QColorSpace(QColorSpace::SRgb).iccProfile();
        try {
            image.profile("ICC", Magick::Blob(srgb.constData(), static_cast<size_t>(srgb.size())));
        } catch (const Magick::Warning&) {
            // A profile ImageMagick cannot use: the colour space conversion below still runs.
        }
    }
    const Magick::ColorspaceType space = image.colorSpace();
    if (space != Magick::sRGBColorspace && space != Magick::GRAYColorspace &&
        space != Magick::UndefinedColorspace && space != Magick::TransparentColorspace)
        image.colorSpace(Magick::sRGBColorspace);
}

QImage ReadWithMagick(const QByteArray& data, const char* format) {
    InitMagickOnce();
    try {
        Magick::Image image;
        // Naming the coder keeps ImageMagick from picking another one from the content.
        image.magick(format);
        image.read(Magick::Blob(data.constData(), static_cast<size_t>(data.size())));
        ToSrgb(image);
        // Some coders (Targa) keep the rows as stored and only note where the first one goes.
        image.autoOrient();
        const auto width = static_cast<int>(image.columns());
        const auto height = static_cast<int>(image.rows());
        if (width <= 0 || height <= 0)
            return {};
        // A picture without alpha has no defined opacity to export: it is read as opaque RGB.
        const bool alpha = image.matte();
        QImage out(width, height, alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
        if (out.isNull())
            return {};
        // Row by row: a QImage row is padded to 4 bytes, Magick++ writes them packed.
        for (int y = 0; y < height; ++y)
            image.write(0, y, image.columns(), 1, alpha ? "RGBA" : "RGB", Magick::CharPixel,
                        out.scanLine(y));
        return out;
    } catch (const std::exception&) {
        return {};
    }
}

// Whether the picture is in Lab, which Qt's reader would not convert to sRGB right; only the
// header is read. RGB, grey, palettes, YCbCr and CMYK Qt handles.
bool NeedsMagickColours(const QByteArray& data, const char* format) {
    InitMagickOnce();
    try {
        Magick::Image image;
        image.magick(format);
        image.ping(Magick::Blob(data.constData(), static_cast<size_t>(data.size())));
        return image.colorSpace() == Magick::LabColorspace;
    } catch (const std::exception&) {
        return false; // Qt, or the Magick++ fallback, says what it makes of it
    }
}

// libjpeg reports fatal errors through error_exit, which must not return.
struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

void JpegErrorExit(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1);
}

void JpegSilence(j_common_ptr, int) {}

// Everything with a destructor is made before setjmp, so the long jump skips none. The
// embedded ICC profile, if any, goes to icc.
bool DecodeJpegInto(const QByteArray& data, QImage& image, QByteArray& icc) {
    jpeg_decompress_struct cinfo{};
    JpegError err{};
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = JpegErrorExit;
    err.mgr.emit_message = JpegSilence;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(data.constData()),
                 static_cast<unsigned long>(data.size()));
    jpeg_save_markers(&cinfo, JPEG_APP0 + 2, 0xFFFF); // where an ICC profile is kept
    jpeg_read_header(&cinfo, TRUE);
    JOCTET* profile = nullptr;
    unsigned int profileSize = 0;
    if (jpeg_read_icc_profile(&cinfo, &profile, &profileSize)) {
        icc =
            QByteArray(reinterpret_cast<const char*>(profile), static_cast<qsizetype>(profileSize));
        std::free(profile);
    }
    const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    // Adobe's files, CMYK (transform 0) and YCCK (transform 2) alike, hold 255 - ink; without
    // its marker a CMYK stream holds the inks themselves.
    const bool inverted = cinfo.saw_Adobe_marker;
    const bool grey = cinfo.jpeg_color_space == JCS_GRAYSCALE;
    cinfo.out_color_space = cmyk ? JCS_CMYK : grey ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_start_decompress(&cinfo);
    image = QImage(static_cast<int>(cinfo.output_width), static_cast<int>(cinfo.output_height),
                   cmyk   ? QImage::Format_RGB32
                   : grey ? QImage::Format_Grayscale8
                          : QImage::Format_RGB888);
    if (image.isNull()) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    unsigned char* cmykRow = cmyk ? static_cast<unsigned char*>((*cinfo.mem->alloc_sarray)(
                                        reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                        cinfo.output_width * 4, 1)[0])
                                  : nullptr;
    while (cinfo.output_scanline < cinfo.output_height) {
        const int y = static_cast<int>(cinfo.output_scanline);
        JSAMPROW row = cmyk ? cmykRow : image.scanLine(y);
        jpeg_read_scanlines(&cinfo, &row, 1);
        if (cmyk) {
            // Each colour is (1 - ink) * (1 - black), rounded.
            auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (unsigned x = 0; x < cinfo.output_width; ++x) {
                unsigned char p[4];
                for (int i = 0; i < 4; ++i)
                    p[i] = inverted ? cmykRow[4 * x + i] : 255 - cmykRow[4 * x + i];
                const auto mix = [&p](int i) { return (p[i] * p[3] + 127) / 255; };
                out[x] = qRgb(mix(0), mix(1), mix(2));
            }
        }
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

bool EncodeJpegInto(const QImage& rgb, int quality, unsigned char*& buffer, unsigned long& size) {
    jpeg_compress_struct cinfo{};
    JpegError err{};
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = JpegErrorExit;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = static_cast<JDIMENSION>(rgb.width());
    cinfo.image_height = static_cast<JDIMENSION>(rgb.height());
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    // Baseline: the quantisation tables stay 8-bit and no progressive scans are asked for.
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<uchar*>(rgb.constScanLine(static_cast<int>(cinfo.next_scanline)));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

} // namespace

const std::vector<std::string>& ImageExtensions() {
    static const std::vector<std::string> list = [] {
        const CNumbersOnThisThread numbers;
        std::vector<std::string> out;
        for (const Format& f : kFormats)
            if (Available(f))
                out.push_back(std::string(".") + f.extension);
        return out;
    }();
    return list;
}

QImage LoadPicture(const std::string& path) {
    const CNumbersOnThisThread numbers;
    const Format* format = FormatOf(path);
    if (!format)
        return {};
    QFile file(FromFileName(path));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray data = file.readAll();
    switch (format->reader) {
    case Reader::Qt:
        return ReadWithQt(data, format->qtFormat);
    case Reader::Jpeg:
        return DecodeJpeg(data);
    case Reader::Magick:
        return ReadWithMagick(data, format->magickFormat);
    case Reader::QtThenMagick: {
        // Qt turns a TIFF in Lab into wrong colours: ImageMagick converts it.
        if (MagickReads(format->magickFormat) && NeedsMagickColours(data, format->magickFormat))
            return ReadWithMagick(data, format->magickFormat);
        QImage image = QtReads(format->qtFormat) ? ReadWithQt(data, format->qtFormat) : QImage();
        if (image.isNull() && MagickReads(format->magickFormat))
            image = ReadWithMagick(data, format->magickFormat);
        return image;
    }
    }
    return {};
}

QImage DecodeJpeg(const QByteArray& data) {
    QImage image;
    QByteArray icc;
    if (data.isEmpty() || !DecodeJpegInto(data, image, icc))
        return {};
    // An RGB picture is converted by its profile; grey and CMYK ones stay as their values give
    // them, Qt has no conversion for those profiles.
    if (!icc.isEmpty() && image.format() == QImage::Format_RGB888) {
        const QColorSpace space = QColorSpace::fromIccProfile(icc);
        if (space.isValid()) {
            image.setColorSpace(space);
            image = InSrgb(image);
        }
    }
    return image;
}

QImage ToRgb24(const QImage& picture) {
    QImage out(picture.size(), QImage::Format_RGB888);
    if (out.isNull())
        return out;
    out.fill(Qt::white);
    QPainter painter(&out);
    painter.drawImage(0, 0, picture);
    return out;
}

QByteArray EncodeJpeg(const QImage& picture, int quality) {
    if (picture.isNull())
        return {};
    const QImage rgb = ToRgb24(picture);
    if (rgb.isNull())
        return {};
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    const bool done = EncodeJpegInto(rgb, quality, buffer, size);
    QByteArray out;
    if (done)
        out = QByteArray(reinterpret_cast<const char*>(buffer), static_cast<qsizetype>(size));
    std::free(buffer);
    return out;
}

void WriteWholeFile(const std::string& path, const QByteArray& bytes) {
    // A failed save (a full disk) leaves the file that was there.
    if (const int err = platform::ReplaceFileWhole(path, bytes.toStdString()))
        throw platform::FileCreateError(path, err);
}

} // namespace platform::ui
