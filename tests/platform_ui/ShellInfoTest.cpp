#include "platform/ui/ShellInfo.h"
#include "common/ScopedEnvVar.h"
#include "common/TempDir.h"

#include <QBuffer>
#include <QImage>
#include <QLocale>

#include <gtest/gtest.h>

#include <filesystem>

using platform::ui::IconIndexOf;
using platform::ui::SystemImageList;
using platform::ui::TypeNameOf;
using platform::ui::TypeNameOfRegularFile;

namespace {

std::string pngBytes() {
    QImage image(2, 2, QImage::Format_RGB32);
    image.fill(Qt::blue);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

const std::string kGzip("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\x03\x00\x00\x00\x00\x00\x00\x00"
                        "\x00\x00",
                        20);

// The system's locale must not matter: the names are the French ones whatever it is.
class ShellTypeNames : public ::testing::Test {
protected:
    void SetUp() override { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    void TearDown() override { QLocale::setDefault(saved); }

    QLocale saved;
    TempFolder dir;
};

} // namespace

TEST_F(ShellTypeNames, FrenchNameByNameOrByContent) {
    struct Case {
        const char* name;
        std::string content;
        const char* expected;
    };
    // In table order: a plain name of an extension comes before a name that a longer pattern
    // claims, so that what was learnt for the extension must not leak onto it.
    const Case cases[] = {
        {"notes.txt", "bonjour\n", "document texte brut"},
        {"NOTES.TXT", "bonjour\n", "document texte brut"},
        {"image.png", pngBytes(), "image PNG"},
        {"sans_extension", pngBytes(), "image PNG"},
        {"inconnu.qzxv", std::string("\x00\x01\x02\xfe\xff", 5), "inconnu"},
        {"texte.qzxv", "du texte\n", "document texte brut"},
        {"vide", "", "document vide"},
        {"liste.txt", "x\n", "document texte brut"},
        {"CMakeLists.txt", "project(x)\n", "code source CMake"},
        {"Makefile", "all:\n", "fichier de construction Makefile"},
        {"a.gz", kGzip, "archive gzip"},
        {"b.tar.gz", kGzip, "archive tar (compressée gzip)"},
        // Extensions learnt above, on names that longer or other patterns claim too.
        {"README.txt", "x\n", "document texte brut"},
        {"copie.txt~", "x\n", "fichier de sauvegarde"},
        {"C.TAR.GZ", kGzip, "archive tar (compressée gzip)"},
        {"001.vdr", "x\n", "vidéo MPEG"},
        {"sconscript.mk", "x\n", "fichier de construction Makefile"},
        {"r\xc3\xa9sum\xc3\xa9.txt", "x\n", "document texte brut"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.write(c.name, c.content);
        EXPECT_EQ(TypeNameOf(path), c.expected);
        // What a folder walk asks, having found the file regular itself.
        EXPECT_EQ(TypeNameOfRegularFile(path), c.expected);
    }
    std::filesystem::create_directory(dir.path() + "dossier.txt");
    EXPECT_EQ(TypeNameOf(dir.path() + "dossier.txt"), "dossier");
}

TEST_F(ShellTypeNames, NothingThereHasNoName) {
    std::filesystem::create_symlink(dir.path() + "absent.txt", dir.path() + "lien.txt");
    for (const std::string& path :
         {std::string(), dir.path() + "absent.txt", dir.path() + "lien.txt"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(TypeNameOf(path), "");
    }
}

TEST_F(ShellTypeNames, UsersOwnDescriptionsAreReadAndCutAtACharacter) {
    // The user's data folder comes first; these two types are used by no other test, so no
    // earlier answer is cached for them.
    TempFolder home;
    const std::string longFrench = std::string(78, 'x') + "\xc3\xa9 et la suite";
    home.write("mime/application/vnd.oasis.opendocument.text.xml",
               "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
               "<mime-type xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\""
               " type=\"application/vnd.oasis.opendocument.text\">\n"
               "  <comment>ODT document</comment>\n"
               "  <comment xml:lang=\"de\">ODT-Dokument</comment>\n"
               "  <comment xml:lang=\"fr\">" +
                   longFrench +
                   "</comment>\n"
                   "</mime-type>\n");
    home.write("mime/application/vnd.oasis.opendocument.spreadsheet.xml",
               "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
               "<mime-type xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\""
               " type=\"application/vnd.oasis.opendocument.spreadsheet\">\n"
               "  <comment>ODS spreadsheet</comment>\n"
               "  <comment xml:lang=\"de\">ODS-Tabelle</comment>\n"
               "</mime-type>\n");
    ScopedEnvVar dataHome("XDG_DATA_HOME", home.path());

    // 79 bytes would split the "é" in two.
    EXPECT_EQ(TypeNameOf(dir.write("lettre.odt", "x")), std::string(78, 'x'));
    // No French text: the untranslated one rather than another language.
    EXPECT_EQ(TypeNameOf(dir.write("compte.ods", "x")), "ODS spreadsheet");
}

TEST(ShellIcons, EqualIconsShareOneIndex) {
    TempFolder dir;
    const int text1 = IconIndexOf(dir.write("a.txt", "a"));
    const int text2 = IconIndexOf(dir.write("b.txt", "b"));
    const int picture = IconIndexOf(dir.write("c.png", pngBytes()));
    std::filesystem::create_directory(dir.path() + "d");
    const int folder1 = IconIndexOf(dir.path() + "d");
    const int folder2 = IconIndexOf(dir.path());
    const int missing = IconIndexOf(dir.path() + "absent");

    EXPECT_EQ(text1, text2);
    EXPECT_EQ(folder1, folder2);
    EXPECT_NE(text1, picture);
    EXPECT_NE(text1, folder1);
    EXPECT_NE(picture, folder1);
    const int count = static_cast<int>(SystemImageList().size());
    for (const int index : {text1, picture, folder1, missing}) {
        ASSERT_GE(index, 0);
        ASSERT_LT(index, count);
        EXPECT_FALSE(SystemImageList()[static_cast<std::size_t>(index)].isNull());
    }
    // Asking again adds nothing.
    IconIndexOf(dir.write("e.txt", "e"));
    EXPECT_EQ(static_cast<int>(SystemImageList().size()), count);
}
