#include "platform/ui/PictureLoader.h"
#include "common/TempDir.h"
#include "platform/FileSys.h"

#include <QBuffer>
#include <QColorSpace>
#include <QColorTransform>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>

#include <Magick++.h>

#include "platform/FileStream.h"
#include <cerrno>
#include <filesystem>
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <clocale>
#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <string>

#include <jpeglib.h>
#include <zlib.h>

using platform::ui::ImageExtensions;
using platform::ui::LoadPicture;

namespace {

// 6 x 4: red on the left half, blue on the right.
QImage TwoColours() {
    QImage image(6, 4, QImage::Format_RGB32);
    image.fill(Qt::red);
    QPainter(&image).fillRect(3, 0, 3, 4, Qt::blue);
    return image;
}

bool Near(QRgb a, QRgb b, int tolerance) {
    return std::abs(qRed(a) - qRed(b)) <= tolerance &&
           std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
           std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

// The picture written by ImageMagick in the given format, as a file of the given name.
std::string WriteWithMagick(const TempFolder& tmp, const std::string& name,
                            const std::string& format) {
    const QImage rgb = TwoColours().convertToFormat(QImage::Format_RGB888);
    Magick::Image image(6, 4, "RGB", Magick::CharPixel, rgb.constBits());
    if (format == "FAX") {
        image.type(Magick::BilevelType);
        image.compressType(Magick::Group4Compression);
        image.magick("TIFF");
    } else {
        image.magick(format);
    }
    image.write(tmp / name);
    return tmp / name;
}

// 32 x 16 in eight 8 x 8 patches (JPEG blocks): saturated colours, mid tones, black and white.
QImage Patches() {
    const QRgb colours[] = {qRgb(255, 0, 0),    qRgb(0, 200, 0),     qRgb(30, 60, 230),
                            qRgb(250, 220, 40), qRgb(128, 128, 128), qRgb(180, 90, 40),
                            qRgb(0, 0, 0),      qRgb(255, 255, 255)};
    QImage image(32, 16, QImage::Format_RGB888);
    QPainter painter(&image);
    for (int i = 0; i < 8; ++i)
        painter.fillRect((i % 4) * 8, (i / 4) * 8, 8, 8, QColor(colours[i]));
    return image;
}

Magick::Image MagickOf(const QImage& picture) {
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB888);
    // Magick++ wants the rows packed, as a 32-pixel-wide RGB888 image has them.
    return Magick::Image(rgb.width(), rgb.height(), "RGB", Magick::CharPixel, rgb.constBits());
}

// The picture in the file as ImageMagick itself renders it in sRGB.
QImage MagickSrgb(const std::string& path, const std::string& format) {
    Magick::Image image;
    image.magick(format);
    image.read(path);
    image.colorSpace(Magick::sRGBColorspace);
    QImage out(static_cast<int>(image.columns()), static_cast<int>(image.rows()),
               QImage::Format_RGB888);
    for (int y = 0; y < out.height(); ++y)
        image.write(0, y, image.columns(), 1, "RGB", Magick::CharPixel, out.scanLine(y));
    return out;
}

// The largest difference of one channel (alpha too when asked) between the two pictures over
// all their pixels.
int MaxDifference(const QImage& a, const QImage& b, bool withAlpha = false) {
    int worst = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            worst = std::max({worst, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                              std::abs(qBlue(p) - qBlue(q)),
                              withAlpha ? std::abs(qAlpha(p) - qAlpha(q)) : 0});
        }
    return worst;
}

struct JpegFailure {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

// A 16 x 8 four-channel JPEG at quality 100 of two uniform 8 x 8 blocks holding the given
// samples, in the colour space asked for, with or without Adobe's marker.
QByteArray FourChannelJpeg(J_COLOR_SPACE space, bool adobeMarker, const unsigned char (&left)[4],
                           const unsigned char (&right)[4]) {
    jpeg_compress_struct cinfo{};
    JpegFailure err{};
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = [](j_common_ptr c) {
        std::longjmp(reinterpret_cast<JpegFailure*>(c->err)->jump, 1);
    };
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        std::free(buffer);
        return {};
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = 16;
    cinfo.image_height = 8;
    cinfo.input_components = 4;
    cinfo.in_color_space = JCS_CMYK;
    jpeg_set_defaults(&cinfo);
    jpeg_set_colorspace(&cinfo, space);
    jpeg_set_quality(&cinfo, 100, TRUE);
    cinfo.write_Adobe_marker = adobeMarker ? TRUE : FALSE;
    jpeg_start_compress(&cinfo, TRUE);
    unsigned char row[16 * 4];
    for (int x = 0; x < 16; ++x)
        std::copy_n(x < 8 ? left : right, 4, row + 4 * x);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW rows[] = {row};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    QByteArray out(reinterpret_cast<const char*>(buffer), static_cast<qsizetype>(size));
    std::free(buffer);
    return out;
}

bool Contains(const std::string& ext) {
    const auto& list = ImageExtensions();
    return std::find(list.begin(), list.end(), ext) != list.end();
}

} // namespace

TEST(PictureLoaderTest, ExtensionsAreUpperCaseWithTheirPointAndOnlyThoseWithAReader) {
    const auto& list = ImageExtensions();
    ASSERT_FALSE(list.empty());
    for (const std::string& ext : list) {
        ASSERT_GE(ext.size(), 2u);
        EXPECT_EQ(ext[0], '.');
        EXPECT_EQ(ext, platform::AsciiUpper(ext));
    }
    // Formats without a reader on this platform show as text.
    for (const char* absent : {".EMF", ".CEL", ".PIC", ".PSP", ".TXT"})
        EXPECT_FALSE(Contains(absent)) << absent;
    EXPECT_EQ(list.front(), ".BMP");
    EXPECT_EQ(list.back(), ".PNG");
}

TEST(PictureLoaderTest, EveryListedExtensionThatCanBeWrittenHereIsRead) {
    Magick::InitializeMagick(nullptr);
    const struct {
        const char* ext;
        const char* writeAs; // ImageMagick's writer for a fixture
        bool bilevel;
    } cases[] = {
        {"BMP", "BMP3", false}, {"RLE", "BMP3", false}, {"DIB", "BMP3", false},
        {"ICO", "ICO", false},  {"JPG", "JPEG", false}, {"JPEG", "JPEG", false},
        {"TGA", "TGA", false},  {"WIN", "TGA", false},  {"VST", "TGA", false},
        {"VDA", "TGA", false},  {"ICB", "TGA", false},  {"TIFF", "TIFF", false},
        {"TIF", "TIFF", false}, {"FAX", "FAX", true},   {"PCX", "PCX", false},
        {"PCC", "PCX", false},  {"SCR", "PCX", false},  {"SGI", "SGI", false},
        {"RGB", "SGI", false},  {"RGBA", "SGI", false}, {"BW", "SGI", false},
        {"PSD", "PSD", false},  {"PDD", "PSD", false},  {"PPM", "PPM", false},
        {"PGM", "PGM", true},   {"PBM", "PBM", true},   {"GIF", "GIF", false},
        {"PNG", "PNG", false},
    };
    TempFolder tmp;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ext);
        EXPECT_TRUE(Contains(std::string(".") + c.ext));
        const std::string path = WriteWithMagick(tmp, std::string("pic.") + c.ext, c.writeAs);
        const QImage image = LoadPicture(path);
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.size(), QSize(6, 4));
        if (!c.bilevel) {
            EXPECT_TRUE(Near(image.pixel(0, 0), qRgb(255, 0, 0), 40))
                << std::hex << image.pixel(0, 0);
            EXPECT_TRUE(Near(image.pixel(5, 3), qRgb(0, 0, 255), 40))
                << std::hex << image.pixel(5, 3);
        }
    }
    // Lower-case extensions name the same readers.
    EXPECT_FALSE(LoadPicture(WriteWithMagick(tmp, "lower.png", "PNG")).isNull());
}

TEST(PictureLoaderTest, DamagedDataAndDataOfAnotherFormatGiveNoPicture) {
    TempFolder tmp;
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        TwoColours().save(&buffer, "PNG");
    }
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"garbage.png", "pas une image"},
        {"garbage.jpg", "pas une image"},
        {"garbage.pcx", "pas une image"},
        {"empty.jpg", ""},
        {"cut.png", png.left(20)},
        // The extension picks the reader: PNG data under a JPEG name is refused, not sniffed.
        {"png-inside.jpg", png},
        {"png-inside.psd", png},
        {"unknown.xyz", png},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(LoadPicture(tmp.write(c.name, c.bytes.toStdString())).isNull());
    }
    EXPECT_TRUE(LoadPicture(tmp / "missing.png").isNull());
}

TEST(PictureLoaderTest, JpegEncoderWritesBaselineColourAtQuality90ThatQtReads) {
    QImage source = TwoColours().scaled(64, 48);
    const QByteArray jpeg = platform::ui::EncodeJpeg(source, 90);
    ASSERT_FALSE(jpeg.isEmpty());

    const QImage back = QImage::fromData(jpeg, "JPEG");
    ASSERT_FALSE(back.isNull());
    EXPECT_EQ(back.size(), source.size());
    EXPECT_FALSE(back.isGrayscale());
    EXPECT_TRUE(Near(back.pixel(2, 2), qRgb(255, 0, 0), 24));
    EXPECT_TRUE(Near(back.pixel(60, 40), qRgb(0, 0, 255), 24));

    // Baseline frame (SOF0) with three components; no progressive frame (SOF2).
    const qsizetype sof0 = jpeg.indexOf(QByteArray("\xFF\xC0", 2));
    ASSERT_GE(sof0, 0);
    EXPECT_EQ(static_cast<unsigned char>(jpeg[sof0 + 9]), 3);
    EXPECT_LT(jpeg.indexOf(QByteArray("\xFF\xC2", 2)), 0);
    // Quality 90 scales the standard luminance table by 20%: its first entry 16 becomes 3.
    const qsizetype dqt = jpeg.indexOf(QByteArray("\xFF\xDB", 2));
    ASSERT_GE(dqt, 0);
    EXPECT_EQ(static_cast<unsigned char>(jpeg[dqt + 5]), 3);

    EXPECT_TRUE(platform::ui::EncodeJpeg(QImage()).isEmpty());
}

TEST(PictureLoaderTest, TransparentPartsComeOutWhiteIn24Bits) {
    QImage clear(4, 4, QImage::Format_ARGB32);
    clear.fill(Qt::transparent);
    const QImage rgb = platform::ui::ToRgb24(clear);
    EXPECT_EQ(rgb.depth(), 24);
    EXPECT_EQ(rgb.pixel(1, 1), qRgb(255, 255, 255));
    const QImage back = QImage::fromData(platform::ui::EncodeJpeg(clear), "JPEG");
    EXPECT_TRUE(Near(back.pixel(1, 1), qRgb(255, 255, 255), 4));
}

TEST(PictureLoaderTest, JpegDecoderReadsGreyAndColourStreams) {
    const struct {
        QImage::Format format;
        bool grey;
    } cases[] = {{QImage::Format_RGB32, false}, {QImage::Format_Grayscale8, true}};
    for (const auto& c : cases) {
        const QImage source = TwoColours().convertToFormat(c.format);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(source.save(&buffer, "JPEG", 95));
        const QImage decoded = platform::ui::DecodeJpeg(bytes);
        ASSERT_FALSE(decoded.isNull());
        EXPECT_EQ(decoded.size(), source.size());
        EXPECT_EQ(decoded.isGrayscale(), c.grey);
        EXPECT_TRUE(Near(decoded.pixel(0, 0), source.pixel(0, 0), 40));
    }
    // A JPEG start followed by no valid segment; the length comes from the literal itself.
    static constexpr char kTruncated[] = "\xFF\xD8\xFF\xE0 garbage";
    EXPECT_TRUE(platform::ui::DecodeJpeg(QByteArray(kTruncated, sizeof kTruncated - 1)).isNull());
}

TEST(PictureLoaderTest, WrittenFileReplacesAnOldOne) {
    TempFolder tmp;
    const std::string path = tmp.write("out.bin", "ancien contenu plus long");
    platform::ui::WriteWholeFile(path, "neuf");
    std::ifstream in(path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "neuf");
    EXPECT_THROW(platform::ui::WriteWholeFile(tmp / "no/such/folder/x", "x"), std::exception);

    // A disk that fills up during the save leaves the old file as it was, and nothing beside.
    platform::SetWriteFaultHook(
        [](const std::string&, std::int64_t, std::size_t) { return ENOSPC; });
    EXPECT_THROW(platform::ui::WriteWholeFile(path, "encore plus neuf"), std::exception);
    platform::SetWriteFaultHook({});
    std::ifstream again(path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(again), {}), "neuf");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp.path()),
                            std::filesystem::directory_iterator()),
              1);
}

// Photo CD keeps YCC, CMYK files keep inks, Lab files keep lightness and opponents: the loader
// shows each as ImageMagick renders it in sRGB, not the values of the file's own space.
TEST(PictureLoaderTest, PicturesOfOtherColourSpacesAreShownInSrgb) {
    Magick::InitializeMagick(nullptr);
    const struct {
        const char* name;
        const char* format;
        Magick::ColorspaceType space;
        int fromSource; // the largest difference to the source's colours, -1 when lossy
    } cases[] = {
        // ImageMagick writes Photo CD's base size, 768 x 512, in YCC by itself.
        {"photo.pcd", "PCD", Magick::sRGBColorspace, -1},
        {"inks.psd", "PSD", Magick::CMYKColorspace, 2},
        {"inks.tif", "TIFF", Magick::CMYKColorspace, 2},
        {"lab.tif", "TIFF", Magick::LabColorspace, 2},
        {"inks.jpg", "JPEG", Magick::CMYKColorspace, -1},
        {"plain.pcx", "PCX", Magick::sRGBColorspace, 2}, // already sRGB: left as it is
    };
    TempFolder tmp;
    const QImage source = Patches();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Magick::Image image = MagickOf(source);
        image.colorSpace(c.space);
        image.magick(c.format);
        image.write(tmp / c.name);

        const QImage shown = LoadPicture(tmp / c.name);
        ASSERT_FALSE(shown.isNull());
        const QImage expected = MagickSrgb(tmp / c.name, c.format);
        ASSERT_EQ(shown.size(), expected.size());
        EXPECT_LE(MaxDifference(shown, expected), 3);
        if (c.fromSource >= 0) {
            ASSERT_EQ(shown.size(), source.size());
            EXPECT_LE(MaxDifference(shown, source), c.fromSource);
        }
    }
}

// Adobe's CMYK and YCCK streams hold 255 - ink, other CMYK streams the inks themselves; the
// same inks must give the same colours either way.
TEST(PictureLoaderTest, CmykJpegIsInvertedOnlyWhenAdobesMarkerSaysSo) {
    const unsigned char redInks[4] = {0, 255, 255, 0};
    const unsigned char mixedInks[4] = {128, 64, 0, 64};
    const unsigned char redAdobe[4] = {255, 0, 0, 255};
    const unsigned char mixedAdobe[4] = {127, 191, 255, 191};

    const struct {
        const char* what;
        QByteArray jpeg;
    } cases[] = {
        {"Adobe CMYK", FourChannelJpeg(JCS_CMYK, true, redAdobe, mixedAdobe)},
        {"Adobe YCCK", FourChannelJpeg(JCS_YCCK, true, redAdobe, mixedAdobe)},
        {"CMYK without Adobe's marker", FourChannelJpeg(JCS_CMYK, false, redInks, mixedInks)},
    };
    // (1 - ink) * (1 - black) for each colour.
    const QRgb mixedRgb = qRgb(127 * 191 / 255, 191 * 191 / 255, 191);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(c.jpeg.isEmpty());
        const QImage decoded = platform::ui::DecodeJpeg(c.jpeg);
        ASSERT_EQ(decoded.size(), QSize(16, 8));
        EXPECT_TRUE(Near(decoded.pixel(3, 3), qRgb(255, 0, 0), 3))
            << std::hex << decoded.pixel(3, 3);
        EXPECT_TRUE(Near(decoded.pixel(12, 4), mixedRgb, 3)) << std::hex << decoded.pixel(12, 4);
    }
}

// A picture whose values are in another RGB space, named by its embedded ICC profile, is shown
// through that profile, whichever reader the extension picks.
TEST(PictureLoaderTest, EmbeddedIccProfileIsHonoured) {
    Magick::InitializeMagick(nullptr);
    const QColorSpace wide(QColorSpace::AdobeRgb);
    const QByteArray profile = wide.iccProfile();
    ASSERT_FALSE(profile.isEmpty());
    const QColorTransform toSrgb = wide.transformationToColorSpace(QColorSpace::SRgb);
    const QImage source = Patches();
    QImage expected = source.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < expected.height(); ++y)
        for (int x = 0; x < expected.width(); ++x)
            expected.setPixel(x, y, toSrgb.map(expected.pixel(x, y)));
    // The fixture must differ from its plain reading for the test to mean anything.
    ASSERT_GT(MaxDifference(expected, source), 20);

    const struct {
        const char* name;
        const char* format;
        int tolerance;
    } cases[] = {
        {"wide.psd", "PSD", 3},  // Magick++
        {"wide.tif", "TIFF", 3}, // Qt
        {"wide.jpg", "JPEG", 6}, // libjpeg, after a lossy round
    };
    TempFolder tmp;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Magick::Image image = MagickOf(source);
        image.iccColorProfile(
            Magick::Blob(profile.constData(), static_cast<size_t>(profile.size())));
        image.magick(c.format);
        if (std::string(c.format) == "JPEG")
            image.quality(100);
        image.write(tmp / c.name);
        const QImage shown = LoadPicture(tmp / c.name);
        ASSERT_EQ(shown.size(), source.size());
        EXPECT_LE(MaxDifference(shown, expected), c.tolerance);
    }
}

namespace {

// A Truevision Targa file written by hand, so that every variant the readers meet can be
// made: the image type (1 colour-mapped, 2 true colour, 3 grey; +8 run-length encoded), the
// pixel size, the origin and the 2.0 footer.
struct TgaCase {
    const char* name;
    int type;
    int depth;      // bits per pixel of the image data
    int alphaBits;  // the descriptor's attribute bits
    bool topOrigin; // rows stored from the top
    bool footer;    // the TGA 2.0 footer after the data
    int mapDepth;   // bits per colour-map entry (type 1 and 9)
};

// 300 x 200: a gradient on the right (no two neighbours alike, so a wrong stride or a wrong
// row order shows), flat blocks on the left (runs for the RLE variants). At most 256 colours
// for the colour-mapped cases.
QRgb TgaSourcePixel(int x, int y, bool fewColours) {
    if (fewColours)
        return qRgb((x / 20) * 17, (y / 20) * 25, ((x + y) / 40) * 20);
    if (x < 100)
        return qRgb((x / 25) * 60, (y / 25) * 30, 200);
    return qRgb((x * 255) / 299, (y * 255) / 199, (x * 7 + y * 13) & 0xff);
}

int TgaAlpha(int x, int y) {
    return (x + y) % 3 == 0 ? 255 : (x * 255) / 299;
}

void PutLe16(std::string& out, int v) {
    out += static_cast<char>(v & 0xff);
    out += static_cast<char>((v >> 8) & 0xff);
}

// One pixel in the file's layout.
std::string TgaPixelBytes(QRgb c, int alpha, int depth) {
    std::string out;
    if (depth == 8) {
        out += static_cast<char>(qRed(c)); // grey: the test's grey pictures have r = g = b
    } else if (depth == 15 || depth == 16) {
        int v = ((qRed(c) >> 3) << 10) | ((qGreen(c) >> 3) << 5) | (qBlue(c) >> 3);
        if (depth == 16 && alpha >= 128)
            v |= 0x8000;
        PutLe16(out, v);
    } else {
        out += static_cast<char>(qBlue(c));
        out += static_cast<char>(qGreen(c));
        out += static_cast<char>(qRed(c));
        if (depth == 32)
            out += static_cast<char>(alpha);
    }
    return out;
}

// Packs units (one pixel each) into RLE packets; runs cross rows, as many writers do.
std::string TgaRle(const std::vector<std::string>& units) {
    std::string out;
    std::size_t i = 0;
    while (i < units.size()) {
        std::size_t run = 1;
        while (i + run < units.size() && run < 128 && units[i + run] == units[i])
            ++run;
        if (run > 1) {
            out += static_cast<char>(0x80 | (run - 1));
            out += units[i];
            i += run;
            continue;
        }
        std::size_t raw = 1;
        while (i + raw < units.size() && raw < 128 &&
               !(i + raw + 1 < units.size() && units[i + raw] == units[i + raw + 1]))
            ++raw;
        out += static_cast<char>(raw - 1);
        for (std::size_t k = 0; k < raw; ++k)
            out += units[i + k];
        i += raw;
    }
    return out;
}

constexpr int kTgaWidth = 300;
constexpr int kTgaHeight = 200;

// The picture the file holds, as a reader must show it.
QImage TgaExpected(const TgaCase& c) {
    const bool mapped = c.type % 8 == 1;
    const bool grey = c.type % 8 == 3;
    QImage out(kTgaWidth, kTgaHeight, QImage::Format_ARGB32);
    for (int y = 0; y < kTgaHeight; ++y)
        for (int x = 0; x < kTgaWidth; ++x) {
            QRgb p = TgaSourcePixel(x, y, mapped);
            if (grey)
                p = qRgb(qGray(p), qGray(p), qGray(p));
            const int depth = mapped ? c.mapDepth : c.depth;
            int alpha = 255;
            if (depth == 15 || depth == 16)
                p = qRgb((qRed(p) >> 3) * 255 / 31, (qGreen(p) >> 3) * 255 / 31,
                         (qBlue(p) >> 3) * 255 / 31);
            if (c.alphaBits == 8 && depth == 32)
                alpha = TgaAlpha(x, y);
            else if (c.alphaBits == 1 && depth == 16)
                alpha = TgaAlpha(x, y) >= 128 ? 255 : 0;
            out.setPixel(x, y, qRgba(qRed(p), qGreen(p), qBlue(p), alpha));
        }
    return out;
}

std::string TgaFile(const TgaCase& c) {
    const bool mapped = c.type % 8 == 1;
    const bool grey = c.type % 8 == 3;
    std::vector<QRgb> palette;
    std::vector<std::string> units;
    for (int row = 0; row < kTgaHeight; ++row) {
        const int y = c.topOrigin ? row : kTgaHeight - 1 - row;
        for (int x = 0; x < kTgaWidth; ++x) {
            QRgb p = TgaSourcePixel(x, y, mapped);
            if (mapped) {
                auto at = std::find(palette.begin(), palette.end(), p);
                if (at == palette.end())
                    at = palette.insert(palette.end(), p);
                units.push_back(std::string(1, static_cast<char>(at - palette.begin())));
                continue;
            }
            if (grey)
                p = qRgb(qGray(p), qGray(p), qGray(p));
            units.push_back(TgaPixelBytes(p, TgaAlpha(x, y), c.depth));
        }
    }
    const std::string id = "Vandrel";
    std::string out;
    out += static_cast<char>(id.size());
    out += static_cast<char>(mapped ? 1 : 0);
    out += static_cast<char>(c.type);
    PutLe16(out, 0);
    PutLe16(out, mapped ? static_cast<int>(palette.size()) : 0);
    out += static_cast<char>(mapped ? c.mapDepth : 0);
    PutLe16(out, 0);
    PutLe16(out, 0);
    PutLe16(out, kTgaWidth);
    PutLe16(out, kTgaHeight);
    out += static_cast<char>(c.depth);
    out += static_cast<char>(c.alphaBits | (c.topOrigin ? 0x20 : 0));
    out += id;
    for (QRgb p : palette)
        out += TgaPixelBytes(p, 255, c.mapDepth);
    if (c.type >= 9) {
        out += TgaRle(units);
    } else {
        for (const std::string& u : units)
            out += u;
    }
    if (c.footer) {
        out += std::string(8, '\0'); // no extension area, no developer directory
        out += std::string("TRUEVISION-XFILE.") + '\0';
    }
    return out;
}

// The picture as ImageMagick renders it (convert -auto-orient), with its alpha when it has one.
QImage MagickArgb(const std::string& path, const std::string& format) {
    Magick::Image image;
    image.magick(format);
    image.read(path);
    // ImageMagick's Targa reader keeps the rows as stored and notes the origin.
    image.autoOrient();
    const bool alpha = image.matte();
    QImage out(static_cast<int>(image.columns()), static_cast<int>(image.rows()),
               alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
    for (int y = 0; y < out.height(); ++y)
        image.write(0, y, image.columns(), 1, alpha ? "RGBA" : "RGB", Magick::CharPixel,
                    out.scanLine(y));
    return out.convertToFormat(QImage::Format_ARGB32);
}

} // namespace

// Every kind of Targa file: the loader shows the pixels ImageMagick renders, and those are the
// pixels the test wrote; each of the five extensions reads them the same.
TEST(PictureLoaderTest, TargaPicturesOfEveryKindAreShownAsImageMagickRendersThem) {
    Magick::InitializeMagick(nullptr);
    const TgaCase cases[] = {
        {"true colour 24", 2, 24, 0, false, false, 0},
        {"true colour 24, footer", 2, 24, 0, false, true, 0},
        {"true colour 24, top origin", 2, 24, 0, true, false, 0},
        {"true colour 24, top origin, footer", 2, 24, 0, true, true, 0},
        {"true colour 32 with alpha", 2, 32, 8, false, false, 0},
        {"true colour 32, top origin, footer", 2, 32, 8, true, true, 0},
        {"true colour 16 with its alpha bit", 2, 16, 1, false, false, 0},
        {"true colour 15", 2, 15, 0, true, false, 0},
        {"grey 8", 3, 8, 0, false, false, 0},
        {"grey 8, top origin, footer", 3, 8, 0, true, true, 0},
        {"colour map of 24 bits", 1, 8, 0, false, false, 24},
        {"colour map of 32 bits, top origin", 1, 8, 0, true, false, 32},
        {"colour map of 16 bits, footer", 1, 8, 0, false, true, 16},
        {"RLE true colour 24", 10, 24, 0, false, false, 0},
        {"RLE true colour 24, top origin, footer", 10, 24, 0, true, true, 0},
        {"RLE true colour 32 with alpha", 10, 32, 8, false, true, 0},
        {"RLE true colour 16", 10, 16, 1, true, false, 0},
        {"RLE grey 8", 11, 8, 0, false, false, 0},
        {"RLE colour map of 24 bits", 9, 8, 0, true, true, 24},
    };
    TempFolder tmp;
    for (const TgaCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes = TgaFile(c);
        const QImage expected = TgaExpected(c);
        const std::string reference = tmp.write("reference.tga", bytes);
        const QImage magick = MagickArgb(reference, "TGA");
        ASSERT_EQ(magick.size(), expected.size());
        // The fixture is what ImageMagick reads too, or the comparison below means nothing.
        EXPECT_LE(MaxDifference(magick, expected, true), 1);
        for (const char* ext : {"TGA", "ICB", "VDA", "VST", "WIN"}) {
            SCOPED_TRACE(ext);
            // Twice: the same bytes must give the same picture at every reading.
            for (int round = 0; round < 2; ++round) {
                const QImage shown = LoadPicture(tmp.write(std::string("pic.") + ext, bytes));
                ASSERT_EQ(shown.size(), expected.size());
                EXPECT_LE(MaxDifference(shown.convertToFormat(QImage::Format_ARGB32), magick, true),
                          1);
            }
        }
    }
    // A file cut short shows no picture rather than made-up rows.
    for (const TgaCase& c : {cases[0], cases[13]}) {
        SCOPED_TRACE(c.name);
        const std::string bytes = TgaFile(c);
        EXPECT_TRUE(LoadPicture(tmp.write("cut.tga", bytes.substr(0, bytes.size() / 2))).isNull());
    }
}

namespace {

void PutLe32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>((v >> (8 * i)) & 0xff);
}

void PutBe32(std::string& out, std::uint32_t v) {
    for (int i = 3; i >= 0; --i)
        out += static_cast<char>((v >> (8 * i)) & 0xff);
}

// A Windows metafile of 60 x 40 units at 72 to the inch (60 x 40 pixels): red on the left
// half, blue on the right, drawn with no pen.
std::string RedAndBlueMetafile() {
    std::string records;
    const auto record = [&records](int function, std::initializer_list<int> params) {
        PutLe32(records, static_cast<std::uint32_t>(3 + params.size()));
        PutLe16(records, function);
        for (const int p : params)
            PutLe16(records, p);
    };
    record(0x020B, {0, 0});                 // window origin (y, x)
    record(0x020C, {40, 60});               // window extent (y, x)
    record(0x02FA, {5, 0, 0, 0, 0});        // pen: none
    record(0x012D, {0});                    // select it
    record(0x02FC, {0, 0x00FF, 0x0000, 0}); // solid brush, red
    record(0x012D, {1});
    record(0x041B, {40, 30, 0, 0});         // rectangle (bottom, right, top, left)
    record(0x01F0, {1});                    // delete the brush
    record(0x02FC, {0, 0x0000, 0x00FF, 0}); // solid brush, blue
    record(0x012D, {1});
    record(0x041B, {40, 60, 0, 30});
    record(0x0000, {}); // end
    std::string placeable;
    PutLe32(placeable, 0x9AC6CDD7);
    for (const int v : {0, 0, 0, 60, 40, 72, 0, 0})
        PutLe16(placeable, v);
    int checksum = 0;
    for (std::size_t i = 0; i < placeable.size(); i += 2)
        checksum ^= static_cast<unsigned char>(placeable[i]) |
                    static_cast<unsigned char>(placeable[i + 1]) << 8;
    PutLe16(placeable, checksum);
    std::string header;
    PutLe16(header, 1);      // in memory
    PutLe16(header, 9);      // header words
    PutLe16(header, 0x0300); // version
    PutLe32(header, static_cast<std::uint32_t>((18 + records.size()) / 2));
    PutLe16(header, 2); // objects
    PutLe32(header, 8); // largest record, in words
    PutLe16(header, 0);
    return placeable + header + records;
}

// The whole process in a locale for one scope, put back after it.
class ProcessLocale {
public:
    explicit ProcessLocale(const char* name) : m_old(std::setlocale(LC_ALL, nullptr)) {
        m_set = std::setlocale(LC_ALL, name) != nullptr;
    }
    ~ProcessLocale() { std::setlocale(LC_ALL, m_old.c_str()); }
    bool Set() const { return m_set; }

private:
    std::string m_old;
    bool m_set = false;
};

} // namespace

// ImageMagick draws a metafile through a text of numbers it prints and reads back: under a
// locale with a decimal comma the picture was refused. It reads under the user's own locale,
// which the rest of the program keeps.
TEST(PictureLoaderTest, MetafileIsReadUnderAFrenchLocaleWhichTheProgramKeeps) {
    if (!Contains(".WMF"))
        GTEST_SKIP() << "no metafile reader here";
    TempFolder tmp;
    const std::string path = tmp.write("dessin.wmf", RedAndBlueMetafile());
    const ProcessLocale french("fr_FR.UTF-8");
    if (!french.Set())
        GTEST_SKIP() << "no fr_FR.UTF-8 locale";
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const QImage picture = LoadPicture(path);
        ASSERT_EQ(picture.size(), QSize(60, 40));
        for (const QPoint p : {QPoint(5, 5), QPoint(15, 20), QPoint(25, 35)})
            EXPECT_TRUE(Near(picture.pixel(p), qRgb(255, 0, 0), 2)) << std::hex << picture.pixel(p);
        for (const QPoint p : {QPoint(35, 5), QPoint(45, 20), QPoint(55, 35)})
            EXPECT_TRUE(Near(picture.pixel(p), qRgb(0, 0, 255), 2)) << std::hex << picture.pixel(p);
        char number[16];
        std::snprintf(number, sizeof number, "%.1f", 1.5);
        EXPECT_STREQ(number, "1,5");
        EXPECT_STREQ(std::localeconv()->decimal_point, ",");
    }
}

namespace {

// ImageMagick's own command, when installed.
QString MagickCommand() {
    for (const char* name : {"magick", "convert"}) {
        const QString found = QStandardPaths::findExecutable(QString::fromLatin1(name));
        if (!found.isEmpty())
            return found;
    }
    return {};
}

// The picture in the file as ImageMagick's command renders it, in 8-bit RGBA; a null image
// when it cannot.
QImage MagickRendering(const QString& command, const std::string& path, QSize size) {
    QProcess process;
    process.start(command, {QString::fromStdString(path), QStringLiteral("-depth"),
                            QStringLiteral("8"), QStringLiteral("rgba:-")});
    if (!process.waitForFinished(600000) || process.exitCode() != 0)
        return {};
    const QByteArray bytes = process.readAllStandardOutput();
    if (bytes.size() != static_cast<qsizetype>(size.width()) * size.height() * 4)
        return {};
    QImage out(size, QImage::Format_RGBA8888);
    for (int y = 0; y < size.height(); ++y)
        std::memcpy(out.scanLine(y),
                    bytes.constData() + static_cast<qsizetype>(y) * size.width() * 4,
                    static_cast<std::size_t>(size.width()) * 4);
    return out.convertToFormat(QImage::Format_ARGB32);
}

struct BitmapCase {
    const char* name;
    std::uint32_t compression; // 0 plain 5-5-5, 3 bit fields
    int infoSize;              // 40, or 108 with the masks (and alpha) inside
    std::uint32_t masks[4];    // red, green, blue, alpha
    bool topDown;
};

// A 16-bit bitmap of 64 x 4: each channel alone through all its values on the first three
// rows (one channel a row), white on the last; each pixel's alpha bits set on even columns.
std::string SixteenBitBitmap(const BitmapCase& c, std::vector<std::uint16_t>& pixels) {
    constexpr int kWidth = 64;
    constexpr int kHeight = 4;
    pixels.assign(kWidth * kHeight, 0);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            std::uint32_t v = 0;
            if (y < 3) {
                const std::uint32_t mask = c.masks[y];
                const int shift = std::countr_zero(mask);
                v = (static_cast<std::uint32_t>(x) << shift) & mask;
            } else {
                v = c.masks[0] | c.masks[1] | c.masks[2];
            }
            if (x % 2 == 0)
                v |= c.masks[3];
            pixels[static_cast<std::size_t>(y * kWidth + x)] = static_cast<std::uint16_t>(v);
        }
    std::string data;
    for (int row = 0; row < kHeight; ++row) {
        const int y = c.topDown ? row : kHeight - 1 - row;
        for (int x = 0; x < kWidth; ++x)
            PutLe16(data, pixels[static_cast<std::size_t>(y * kWidth + x)]);
    }
    std::string info;
    PutLe32(info, static_cast<std::uint32_t>(c.infoSize));
    PutLe32(info, kWidth);
    PutLe32(info, static_cast<std::uint32_t>(c.topDown ? -kHeight : kHeight));
    PutLe16(info, 1);
    PutLe16(info, 16);
    PutLe32(info, c.compression);
    PutLe32(info, static_cast<std::uint32_t>(data.size()));
    for (int i = 0; i < 4; ++i)
        PutLe32(info, i < 2 ? 2835 : 0);
    if (c.compression == 3)
        for (int i = 0; i < (c.infoSize > 40 ? 4 : 3); ++i)
            PutLe32(info, c.masks[i]);
    info.resize(static_cast<std::size_t>(std::max<int>(c.infoSize, static_cast<int>(info.size()))),
                '\0');
    std::string file = "BM";
    PutLe32(file, static_cast<std::uint32_t>(14 + info.size() + data.size()));
    PutLe32(file, 0);
    PutLe32(file, static_cast<std::uint32_t>(14 + info.size()));
    return file + info + data;
}

// What a channel of a 16-bit bitmap shows: 5 and 6 bits widened by repeating them (white is
// 255), other widths in the high bits.
int ShownChannel(std::uint16_t pixel, std::uint32_t mask) {
    if (mask == 0)
        return 0;
    const int shift = std::countr_zero(mask);
    const int bits = std::popcount(mask);
    const int v = static_cast<int>((pixel & mask) >> shift);
    if (bits == 5 || bits == 6)
        return (v << (8 - bits)) | (v >> (2 * bits - 8));
    return v << (8 - bits);
}

} // namespace

// Qt put a 5-bit value in the high bits only (white as 248, 252, 248); ImageMagick repeats
// the bits. Every kind of 16-bit bitmap is shown as ImageMagick renders it.
TEST(PictureLoaderTest, SixteenBitBitmapsAreShownAsImageMagickRendersThem) {
    const BitmapCase cases[] = {
        {"5-6-5 bit fields", 3, 40, {0xF800, 0x07E0, 0x001F, 0}, false},
        {"5-6-5 bit fields, top row first", 3, 40, {0xF800, 0x07E0, 0x001F, 0}, true},
        {"plain 5-5-5", 0, 40, {0x7C00, 0x03E0, 0x001F, 0}, false},
        {"1-5-5-5 with its alpha bit", 3, 108, {0x7C00, 0x03E0, 0x001F, 0x8000}, false},
        {"4-4-4-4 with alpha", 3, 108, {0x0F00, 0x00F0, 0x000F, 0xF000}, false},
    };
    const QString magick = MagickCommand();
    TempFolder tmp;
    for (const BitmapCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint16_t> pixels;
        const std::string path = tmp.write("seize.bmp", SixteenBitBitmap(c, pixels));
        const QImage shown = LoadPicture(path).convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(shown.size(), QSize(64, 4));
        QImage expected(shown.size(), QImage::Format_ARGB32);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 64; ++x) {
                const std::uint16_t p = pixels[static_cast<std::size_t>(y * 64 + x)];
                expected.setPixel(x, y,
                                  qRgba(ShownChannel(p, c.masks[0]), ShownChannel(p, c.masks[1]),
                                        ShownChannel(p, c.masks[2]),
                                        c.masks[3] ? ShownChannel(p, c.masks[3]) : 255));
            }
        EXPECT_EQ(MaxDifference(shown, expected, true), 0);
        if (c.masks[3] == 0) {
            EXPECT_EQ(shown.pixel(63, 3), qRgb(255, 255, 255));
        }
        if (magick.isEmpty())
            continue;
        const QImage reference = MagickRendering(magick, path, shown.size());
        ASSERT_FALSE(reference.isNull());
        EXPECT_EQ(MaxDifference(reference, expected, true), 0);
    }
    if (magick.isEmpty())
        GTEST_SKIP() << "ImageMagick's command is not installed: checked against the rule only";
}

namespace {

std::string PngChunk(const char* type, const std::string& data) {
    std::string out;
    PutBe32(out, static_cast<std::uint32_t>(data.size()));
    const std::string body = std::string(type, 4) + data;
    out += body;
    PutBe32(out, static_cast<std::uint32_t>(::crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                                                    static_cast<uInt>(body.size()))));
    return out;
}

std::string Deflated(const std::string& data) {
    uLongf size = ::compressBound(static_cast<uLong>(data.size()));
    std::string out(size, '\0');
    ::compress(reinterpret_cast<Bytef*>(out.data()), &size,
               reinterpret_cast<const Bytef*>(data.data()), static_cast<uLong>(data.size()));
    out.resize(size);
    return out;
}

// A 4 x 2 RGB PNG of dark grey 18, mid grey, a colour and white, with the chunks given before
// its data.
std::string PngWith(const std::string& chunks) {
    std::string header;
    PutBe32(header, 4);
    PutBe32(header, 2);
    header += std::string("\x08\x02\x00\x00\x00", 5);
    std::string raw;
    for (int y = 0; y < 2; ++y) {
        raw += '\0';
        for (const int v : {18, 18, 18, 128, 128, 128, 200, 100, 50, 255, 255, 255})
            raw += static_cast<char>(v);
    }
    return std::string("\x89PNG\r\n\x1a\n", 8) + PngChunk("IHDR", header) + chunks +
           PngChunk("IDAT", Deflated(raw)) + PngChunk("IEND", "");
}

std::string GammaChunk(std::uint32_t gamma) {
    std::string data;
    PutBe32(data, gamma);
    return PngChunk("gAMA", data);
}

std::string WhitePointAndPrimariesChunk() {
    std::string data;
    for (const std::uint32_t v : {31270u, 32900u, 64000u, 33000u, 30000u, 60000u, 15000u, 6000u})
        PutBe32(data, v);
    return PngChunk("cHRM", data);
}

} // namespace

// The usual gamma of 1/2.2 was taken for a pure power and converted to sRGB (grey 18 shown as
// 10). ImageMagick takes a PNG's values for sRGB whatever its gamma says, except a gamma above
// 0.75, which marks linear values, and leaves its chromaticities aside; an ICC profile is
// still honoured, as in every other format.
TEST(PictureLoaderTest, PngGammaIsShownAsImageMagickRendersIt) {
    const auto picture = [](const std::function<int(int)>& shown) {
        QImage image(4, 2, QImage::Format_ARGB32);
        for (int y = 0; y < 2; ++y) {
            image.setPixel(0, y, qRgb(shown(18), shown(18), shown(18)));
            image.setPixel(1, y, qRgb(shown(128), shown(128), shown(128)));
            image.setPixel(2, y, qRgb(shown(200), shown(100), shown(50)));
            image.setPixel(3, y, qRgb(shown(255), shown(255), shown(255)));
        }
        return image;
    };
    const QImage plain = picture([](int v) { return v; });
    // Linear values through the sRGB curve: grey 18 is shown as 75.
    const QImage fromLinear = picture([](int v) {
        const double l = v / 255.0;
        const double s = l <= 0.0031308 ? 12.92 * l : 1.055 * std::pow(l, 1 / 2.4) - 0.055;
        return static_cast<int>(std::lround(s * 255));
    });
    ASSERT_EQ(qRed(fromLinear.pixel(0, 0)), 75);
    const struct {
        const char* what;
        std::string chunks;
        const QImage& expected;
    } cases[] = {
        {"no colour chunk", "", plain},
        {"gamma 1/2.2", GammaChunk(45455), plain},
        {"gamma 1/2.2 and chromaticities", GammaChunk(45455) + WhitePointAndPrimariesChunk(),
         plain},
        {"gamma 0.75", GammaChunk(75000), plain},
        {"gamma 0.75001", GammaChunk(75001), fromLinear},
        {"gamma 1", GammaChunk(100000), fromLinear},
        {"gamma 1 and chromaticities", GammaChunk(100000) + WhitePointAndPrimariesChunk(),
         fromLinear},
        {"sRGB", PngChunk("sRGB", std::string(1, '\0')) + GammaChunk(45455), plain},
    };
    const QString magick = MagickCommand();
    TempFolder tmp;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = tmp.write("gamma.png", PngWith(c.chunks));
        const QImage shown = LoadPicture(path).convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(shown.size(), QSize(4, 2));
        EXPECT_LE(MaxDifference(shown, c.expected), 1) << std::hex << shown.pixel(0, 0);
        if (!magick.isEmpty()) {
            EXPECT_LE(MaxDifference(MagickRendering(magick, path, shown.size()), c.expected), 1);
        }
    }

    // Values in another RGB space, named by their profile, are converted.
    const QColorSpace wide(QColorSpace::AdobeRgb);
    const QByteArray icc = wide.iccProfile();
    const std::string profile =
        std::string("wide", 4) + '\0' + '\0' +
        Deflated(std::string(icc.constData(), static_cast<std::size_t>(icc.size())));
    const QImage withProfile = LoadPicture(
        tmp.write("profile.png", PngWith(PngChunk("iCCP", profile) + GammaChunk(45455))));
    ASSERT_EQ(withProfile.size(), QSize(4, 2));
    const QRgb expected = wide.transformationToColorSpace(QColorSpace::SRgb).map(plain.pixel(2, 0));
    EXPECT_TRUE(Near(withProfile.pixel(2, 0), expected, 2)) << std::hex << withProfile.pixel(2, 0);
    EXPECT_GT(MaxDifference(withProfile, plain), 10);
}
