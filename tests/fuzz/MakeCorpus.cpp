// Writes the seed corpus of the fuzz targets into the folder given: small archives like the
// tests build (whole, cut short, with damaged sizes, with names and folders a restore refuses),
// self-extracting programs, settings files, selection lists and RTF texts.
#include "common/GzipFixture.h"
#include "engine/ArchiveFormat.h"

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// packedSize overrides the packed size written in the record; data, when set, is written in place
// of the gzip of content, while the recorded size stays that of content.
struct Member {
    std::string folder, name, content;
    std::optional<std::int32_t> packedSize;
    std::optional<std::string> data; // stored as is instead of the gzip of content
};

// The header built from the comment, then for each member its record followed by its data. The
// packed size defaults to the real data length, so only a member with packedSize set disagrees
// with its data.
std::string Archive(const std::vector<Member>& members, const std::string& comment = "test") {
    const TArchiveHeader header = MakeArchiveHeader(comment);
    std::string bytes(reinterpret_cast<const char*>(header.Bytes.data()), header.Bytes.size());
    for (const Member& m : members) {
        const std::string data = m.data.value_or(GzipOf(m.content));
        TArchiveEntry e;
        e.SetName(m.name);
        e.SetPath(m.folder);
        e.SetFileDate(0x5A8F6B21);
        e.SetTypeName("Document texte");
        e.SetSize(static_cast<std::int32_t>(m.content.size()));
        e.SetPackedSize(m.packedSize.value_or(static_cast<std::int32_t>(data.size())));
        bytes.append(reinterpret_cast<const char*>(e.Bytes.data()), e.Bytes.size());
        bytes += data;
    }
    return bytes;
}

// Seeds go into one folder per fuzz target under root, named after the target.
void Write(const fs::path& root, const std::string& target, const std::string& name,
           const std::string& bytes) {
    fs::create_directories(root / target);
    std::ofstream(root / target / name, std::ios::binary) << bytes;
}

} // namespace

int main(int argc, char** argv) {
    // Exactly one argument, the corpus folder, is required.
    if (argc != 2)
        return 2;
    const fs::path root = argv[1];

    const std::string whole = Archive({{"/home/u/docs/", "a.txt", "bonjour\n"},
                                       {"/home/u/docs/", "b.txt", std::string(300, 'b')},
                                       {"/home/u/", "c.txt", ""}});
    std::string negative = whole;
    {
        // Overwrites the first record's packed size, which lies just after the header, with -5.
        WriteInt32LE(reinterpret_cast<std::uint8_t*>(negative.data()) + kArchiveHeaderSize +
                         TArchiveEntry::PackedSizeOffset,
                     -5);
    }
    const std::vector<std::pair<std::string, std::string>> archives = {
        {"whole", whole},
        {"empty", Archive({})},
        {"cut-in-record", whole.substr(0, kArchiveHeaderSize + 200)},
        {"cut-in-data", whole.substr(0, whole.size() - 7)},
        {"negative-size", negative},
        {"past-end", Archive({{"/d/", "x", "data", 1 << 20}})},
        {"unsafe-names", Archive({{"/d/", "..", "up"},
                                  {"/d/", "a/b", "slash"},
                                  {"/d/", std::string("n\0ul", 4), "nul"},
                                  {"", "", "empty"}})},
        {"unsafe-folders",
         Archive({{"/d/../../", "x", "up"}, {"../", "y", "rel"}, {"C:\\Users\\", "z", "dos"}})},
        {"bad-gzip",
         Archive({{"/d/", "x", "content", std::nullopt, std::string("\x1f\x8b\x08garbage")},
                  {"/d/", "y", "second"}})},
        {"same-names", Archive({{"/d/", "x", "one"}, {"/e/", "x", "two"}})},
        {"no-signature", std::string("[File Vandrel V0]") + std::string(200, '\0')},
    };
    // Each archive seeds all four archive targets alike.
    for (const char* target : {"archive_walks", "load_archive", "restore_all", "self_extractor"})
        for (const auto& [name, bytes] : archives)
            Write(root, target, name, bytes);
    // Whole programs: a trailer that points nowhere, or past the end.
    Write(root, "self_extractor", "program-bad-trailer",
          "T" + std::string("stub") + whole + std::string("\xff\xff\xff\x7f", 4));
    Write(root, "self_extractor", "program-whole",
          "T" + std::string("stub") + whole + std::string("\x04\0\0\0", 4));

    // Integer values in hex, with spaces around, and negative, besides a plain one.
    Write(root, "settings_file", "options",
          "[Options]\r\nTempDir=/tmp/\r\nDateComment=1\r\nHeure=0x1F\r\n\r\n[Fenetre]\r\n"
          "Largeur= 640 \r\nHauteur=-12\r\n");
    // Mixes "\n" and lone "\r" line ends, puts spaces inside and around a section name, and writes
    // a key in another case. It also holds a line with an empty key, a repeated section, and a "["
    // never closed.
    Write(root, "settings_file", "odd",
          "  [ Sect ]  \nclé=valeur é\rKEY=\n=sans clé\n[Sect]\nkey=second\n[\nx=1");
    // A 2100-character value, for the limit IniCheck holds every value to.
    Write(root, "settings_file", "long", "[S]\r\nk=" + std::string(2100, 'v') + "\r\n");

    Write(root, "selection_list", "list",
          "/home/u/docs/*.*\r\n/home/u/a.txt\r\n/*.txt\r\n/home/u/photos/*.jpg\r\n");
    // Lines ending in "\r", "\n" and "\r\n", with blank lines between.
    Write(root, "selection_list", "mixed-ends", "/a/b\r/c/*.*.*\n\r\n//*.x\n\n/d/*.");

    // Font and colour tables, paragraph alignment and indent, bold, italic, colour, tab and line
    // breaks, a hex escape and a Unicode escape.
    Write(root, "rich_text", "plain",
          "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}}{\\colortbl;\\red255\\green0\\blue0;}"
          "\\pard\\qc\\b Titre\\b0\\par\\pard\\li720 Texte \\i italique\\i0  \\cf1 rouge\\cf0"
          "\\tab tab\\line ligne \\'e9t\\'e9 \\u8364? fin\\par}");
    // A table row, a picture group, a hidden-text group, a generator destination and highlighting.
    Write(root, "rich_text", "table",
          "{\\rtf1{\\*\\generator x;}\\trowd\\cellx1000\\cellx2000 a\\cell b\\cell\\row"
          "{\\pict\\pngblip 89504e47}{\\v cach\\'e9}\\highlight1 fond\\par}");
    // Text with no RTF header at all.
    Write(root, "rich_text", "not-rtf", "pas du RTF");
    return 0;
}
