/*
 * Tests the picture loader and its JPEG and file helpers. The first tests cover the extension list
 * and loading fixtures that ImageMagick writes in each listed format. Further tests cover refusing
 * damaged or mismatched data, the encoder's frame layout and quantisation table, and decoding grey
 * and colour streams. The last ones cover flattening transparency onto white and replacing a file
 * without leaving partial output behind. Fixtures all come from TwoColours, so a loaded picture
 * can be judged by its 6 x 4 size and the colours of its opposite corners.
 */
#include "platform/ui/PictureLoader.h"
#include "common/TempDir.h"
#include "platform/FileSys.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QPainter>

#include <Magick++.h>

#include "platform/FileStream.h"
#include <cerrno>
#include <filesystem>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>

using platform::ui::ImageExtensions;
using platform::ui::LoadPicture;

namespace {

// 6 x 4: red on the left half, blue on the right.
QImage TwoColours() {
    // RGB32 carries no alpha, so no format has transparency to lose or flatten.
    QImage image(6, 4, QImage::Format_RGB32);
    image.fill(Qt::red);
    // The rectangle starts at x 3 and is 3 wide, covering columns 3 to 5. The temporary QPainter
    // ends with the statement, so painting is finished before the image is returned.
    QPainter(&image).fillRect(3, 0, 3, 4, Qt::blue);
    return image;
}

// Only the colour channels are compared and alpha is ignored. Lossy formats shift colours, so each
// caller picks its own tolerance.
bool Near(QRgb a, QRgb b, int tolerance) {
    return std::abs(qRed(a) - qRed(b)) <= tolerance &&
           std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
           std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

// The picture written by ImageMagick in the given format, as a file of the given name.
std::string WriteWithMagick(const TempFolder& tmp, const std::string& name,
                            const std::string& format) {
    // RGB888 holds three bytes per pixel, which is the layout named by "RGB" and CharPixel in the
    // Magick constructor.
    const QImage rgb = TwoColours().convertToFormat(QImage::Format_RGB888);
    Magick::Image image(6, 4, "RGB", Magick::CharPixel, rgb.constBits());
    // FAX has no writer of its own here. A bilevel Group 4 TIFF is written under the .FAX name
    // instead, which is why that case is flagged bilevel.
    if (format == "FAX") {
        image.type(Magick::BilevelType);
        image.compressType(Magick::Group4Compression);
        image.magick("TIFF");
    } else {
        image.magick(format);
    }
    // TempFolder's operator/ gives the full path string, used both to write and to return.
    image.write(tmp / name);
    return tmp / name;
}

bool Contains(const std::string& ext) {
    const auto& list = ImageExtensions();
    // An exact, case-sensitive match, so callers pass the upper-case form with its point.
    return std::find(list.begin(), list.end(), ext) != list.end();
}

} // namespace

TEST(PictureLoaderTest, ExtensionsAreUpperCaseWithTheirPointAndOnlyThoseWithAReader) {
    const auto& list = ImageExtensions();
    ASSERT_FALSE(list.empty());
    for (const std::string& ext : list) {
        // At least the point and one letter.
        ASSERT_GE(ext.size(), 2u);
        EXPECT_EQ(ext[0], '.');
        EXPECT_EQ(ext, platform::AsciiUpper(ext));
    }
    // Formats without a reader on this platform show as text.
    for (const char* absent : {".EMF", ".CEL", ".PIC", ".PSP", ".TXT"})
        EXPECT_FALSE(Contains(absent)) << absent;
    // The list has a fixed order, with BMP first and PNG last.
    EXPECT_EQ(list.front(), ".BMP");
    EXPECT_EQ(list.back(), ".PNG");
}

TEST(PictureLoaderTest, EveryListedExtensionThatCanBeWrittenHereIsRead) {
    // ImageMagick must be initialised before any Magick::Image is built.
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
        // Cases flagged bilevel cannot keep red apart from blue, so only their size is checked.
        if (!c.bilevel) {
            // (0,0) lies in the red half and (5,3) in the blue half. A tolerance of 40 absorbs
            // JPEG and palette loss.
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
    // A valid PNG is built in memory so the cases below can reuse it whole or cut short.
    QByteArray png;
    {
        // The inner scope ends the buffer before png is copied into the case table.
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
        // tmp.write returns the path of the file it creates, which goes straight to the loader.
        EXPECT_TRUE(LoadPicture(tmp.write(c.name, c.bytes.toStdString())).isNull());
    }
    // A file that does not exist gives a null image rather than an exception.
    EXPECT_TRUE(LoadPicture(tmp / "missing.png").isNull());
}

TEST(PictureLoaderTest, JpegEncoderWritesBaselineColourAtQuality90ThatQtReads) {
    // Scaling to 64 x 48 puts (2,2) deep in the red half and (60,40) deep in the blue half, away
    // from the blurred boundary near x 32.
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
    // The component count sits 9 bytes past SOF0: 2 marker bytes, 2 length bytes, 1 precision
    // byte, 2 height bytes and 2 width bytes.
    EXPECT_EQ(static_cast<unsigned char>(jpeg[sof0 + 9]), 3);
    // indexOf returns -1 when the marker is absent, so any non-negative value would mean a
    // progressive frame.
    EXPECT_LT(jpeg.indexOf(QByteArray("\xFF\xC2", 2)), 0);
    // Quality 90 scales the standard luminance table by 20%: its first entry 16 becomes 3.
    const qsizetype dqt = jpeg.indexOf(QByteArray("\xFF\xDB", 2));
    ASSERT_GE(dqt, 0);
    // The first table entry sits 5 bytes past DQT: 2 marker bytes, 2 length bytes, then the
    // precision and table-id byte. The first DQT found is the luminance table.
    EXPECT_EQ(static_cast<unsigned char>(jpeg[dqt + 5]), 3);

    // A null image gives an empty result, and the quality argument has a default.
    EXPECT_TRUE(platform::ui::EncodeJpeg(QImage()).isEmpty());
}

TEST(PictureLoaderTest, TransparentPartsComeOutWhiteIn24Bits) {
    QImage clear(4, 4, QImage::Format_ARGB32);
    clear.fill(Qt::transparent);
    // Fully transparent pixels come out as white, not black, in a 24-bit image.
    const QImage rgb = platform::ui::ToRgb24(clear);
    EXPECT_EQ(rgb.depth(), 24);
    EXPECT_EQ(rgb.pixel(1, 1), qRgb(255, 255, 255));
    // The encoder flattens the same way, checked within 4 to allow for compression.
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
        // Qt's own writer produces these streams, so the decoder is tested on data that EncodeJpeg
        // did not write.
        ASSERT_TRUE(source.save(&buffer, "JPEG", 95));
        const QImage decoded = platform::ui::DecodeJpeg(bytes);
        ASSERT_FALSE(decoded.isNull());
        EXPECT_EQ(decoded.size(), source.size());
        // A grey stream must come back grey, and a colour stream must not.
        EXPECT_EQ(decoded.isGrayscale(), c.grey);
        EXPECT_TRUE(Near(decoded.pixel(0, 0), source.pixel(0, 0), 40));
    }
    // Bytes that open like a JPEG stream but continue with text give a null image, not a crash.
    EXPECT_TRUE(platform::ui::DecodeJpeg(QByteArray("\xFF\xD8\xFF\xE0 garbage", 14)).isNull());
}

TEST(PictureLoaderTest, WrittenFileReplacesAnOldOne) {
    TempFolder tmp;
    // The old content is longer than the new, so a write that failed to truncate would leave
    // trailing bytes.
    const std::string path = tmp.write("out.bin", "ancien contenu plus long");
    platform::ui::WriteWholeFile(path, "neuf");
    std::ifstream in(path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "neuf");
    // A target inside missing folders throws rather than creating them.
    EXPECT_THROW(platform::ui::WriteWholeFile(tmp / "no/such/folder/x", "x"), std::exception);

    // A disk that fills up during the save leaves the old file as it was, and nothing beside.
    platform::SetWriteFaultHook(
        [](const std::string&, std::int64_t, std::size_t) { return ENOSPC; });
    // The hook returns ENOSPC for every write, as if the disk were full.
    EXPECT_THROW(platform::ui::WriteWholeFile(path, "encore plus neuf"), std::exception);
    // Clearing the hook with an empty function lets later writes succeed.
    platform::SetWriteFaultHook({});
    std::ifstream again(path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(again), {}), "neuf");
    // Exactly one entry remains in the folder, so no temporary file is left beside the original.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp.path()),
                            std::filesystem::directory_iterator()),
              1);
}
