#include "platform/ui/PictureLoader.h"
#include "common/TempDir.h"
#include "platform/FileSys.h"

#include <QBuffer>
#include <QColorSpace>
#include <QColorTransform>
#include <QImage>
#include <QImageReader>
#include <QPainter>

#include <Magick++.h>

#include "platform/FileStream.h"
#include <cerrno>
#include <filesystem>
#include <gtest/gtest.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <fstream>
#include <string>

#include <jpeglib.h>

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
