/*
 * Tests SaveText_ArchExecute, which writes a listing to a text file chosen in a save dialog. Each
 * test fills the listing, scripts the dialog's answer and reads the file back. Each row becomes
 * one CR LF line of six semicolon-separated fields (name, folder, size, packed size, date, type);
 * absent values are left empty and the position is never written. The busy callback is recorded in
 * cursor. The replace question and the write error come through the scripted message service.
 */
#include "DialogTestFixture.h"

#include "archiver/dialogs/Export.h"
#include "common/TempDir.h"
#include "platform/TestTime.h"

#include <filesystem>

namespace {

const char* const kCannotSave = "Impossible d'enregistrer le fichier";

std::string Replace(const std::string& path) {
    // The line break inside the prompt is a lone CR.
    return "Le fichier < " + path + " > existe déjà !\rremplacer le fichier existant ?";
}

} // namespace

class ExportTest : public DialogTest {
protected:
    // An optional left unset is written as an empty field.
    struct Fields {
        std::string folder;
        std::optional<std::int64_t> size, packedSize;
        std::optional<std::int32_t> fileDate;
        std::string typeName;
        std::optional<std::int64_t> position;
    };
    void AddRow(const std::string& name, Fields f) {
        // Rows go into exportHost, a recorder separate from the fixture's host.
        TListingRow& row = exportHost.listing.Add();
        row.Caption = name;
        row.Folder = std::move(f.folder);
        row.Size = f.size;
        row.PackedSize = f.packedSize;
        row.FileDate = f.fileDate;
        row.TypeName = std::move(f.typeName);
        row.Position = f.position;
    }

    // The command, with the host's listing; the cursor it sets is recorded, so that a test sees it
    // come back.
    void Execute() {
        // saveDialog1 is passed by reference, so the settings the command gives it stay there for
        // inspection.
        SaveText_ArchExecute(exportHost.listing, saveDialog1,
                             [this](bool busy) { cursor.push_back(busy); });
    }

    // The save dialog answers path; the command runs.
    void Export(const std::string& path) {
        files.Answer(path);
        Execute();
    }

    EngineRecorder exportHost;
    std::vector<bool> cursor;
    platform::ui::FileDialogRequest saveDialog1;
    TempFolder dir;
};

TEST_F(ExportTest, WritesOneLinePerRowAsTheListingHoldsIt) {
    // PackedTime's fields come out day first, as 01/02/2003 04:05.
    AddRow("a.txt", {"/home/u/", 12, 7, PackedTime(2003, 2, 1, 4, 5), "Document texte", 102});
    // Not archived yet: an empty compressed size; a ";" in the type stays as it is; bytes
    // from a Windows machine go out unchanged.
    AddRow("caf\xe9.doc", {"/home/u/d;x/", 0, {}, {}, "Type; avec point-virgule", {}});
    // A negative size is written as -1, and a date far in the future is kept.
    AddRow("\xc3\xa9t\xc3\xa9.odt", {"/", -1, 3, PackedTime(2099, 12, 31, 23, 59), "", 518});
    // A name left in the shared dialog is not offered: the request carries an empty fileName.
    saveDialog1.fileName = "ancien.txt";
    const std::string path = dir / "liste.txt";

    Export(path);

    // The positions 102 and 518 never appear; an empty type still leaves the trailing semicolon.
    EXPECT_EQ(ReadWholeFile(path), "a.txt;/home/u/;12;7;01/02/2003 04:05;Document texte\r\n"
                                   "caf\xe9.doc;/home/u/d;x/;0;;;Type; avec point-virgule\r\n"
                                   "\xc3\xa9t\xc3\xa9.odt;/;-1;3;31/12/2099 23:59;\r\n");
    ASSERT_EQ(files.Requests().size(), 1u);
    const auto& request = files.Requests()[0];
    EXPECT_EQ(request.kind, platform::ui::FileDialogRequest::Kind::Save);
    EXPECT_EQ(request.title, "Enregistrer en fichier texte");
    EXPECT_EQ(request.filter, "Fichier Texte(*.txt)");
    EXPECT_EQ(request.defaultExt, "txt");
    EXPECT_EQ(request.fileName, "");
    // The settings stay in the shared dialog.
    EXPECT_EQ(saveDialog1.title, "Enregistrer en fichier texte");
    EXPECT_TRUE(messages.Boxes().empty());
    // The busy cursor is set once before writing and cleared once after.
    EXPECT_EQ(cursor, (std::vector<bool>{true, false}));
}

TEST_F(ExportTest, LongAndEmptyListings) {
    // Long enough to be written in several pieces.
    std::string expected;
    // Each of the 5000 lines is checked byte for byte.
    for (int i = 0; i < 5000; ++i) {
        const std::string n = std::to_string(i);
        AddRow("f" + n, {"/d" + n + "/", i, 1, {}, "Fichier", i});
        expected += "f" + n + ";/d" + n + "/;" + n + ";1;;Fichier\r\n";
    }
    Export(dir / "long.txt");
    EXPECT_EQ(ReadWholeFile(dir / "long.txt"), expected);

    // An empty listing still creates a zero-length file.
    exportHost.listing.Clear();
    Export(dir / "vide.txt");
    EXPECT_TRUE(std::filesystem::exists(dir / "vide.txt"));
    EXPECT_EQ(ReadWholeFile(dir / "vide.txt"), "");
}

TEST_F(ExportTest, AsksBeforeReplacingAFile) {
    AddRow("a", {"/", 1, 1, {}, "", {}});
    // The existing file is longer than the new content, so the Yes case also checks that it is
    // truncated.
    const std::string path = dir.write("existant.txt", "un contenu plus long que la liste\r\n");

    // Answering No leaves the old content untouched.
    messages.Answer(platform::ModalResult::No);
    Export(path);
    EXPECT_EQ(ReadWholeFile(path), "un contenu plus long que la liste\r\n");

    messages.Answer(platform::ModalResult::Yes);
    Export(path);
    EXPECT_EQ(ReadWholeFile(path), "a;/;1;1;;\r\n");

    ASSERT_EQ(messages.Boxes().size(), 2u);
    for (const auto& box : messages.Boxes()) {
        EXPECT_EQ(box.text, Replace(path));
        EXPECT_EQ(box.type, platform::MsgType::Confirmation);
        EXPECT_EQ(box.buttons, unsigned(platform::mbYesNo));
    }
}

TEST_F(ExportTest, CancelledDialogWritesNothing) {
    AddRow("a", {"/", 1, 1, {}, "", {}});
    // A cancelled dialog creates no file and never sets the busy cursor.
    files.Answer(std::nullopt);
    Execute();
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    EXPECT_TRUE(cursor.empty());
}

TEST_F(ExportTest, AFileThatCannotBeCreatedOrWrittenGivesTheError) {
    for (int i = 0; i < 100; ++i)
        AddRow("fichier" + std::to_string(i), {"/un/dossier/", 1, 1, {}, "", {}});
    // A missing folder stops the creation; a full device stops the writing.
    const struct {
        std::string path;
        bool asks;
    } cases[] = {{dir / "absent/liste.txt", false}, {"/dev/full", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // The case is skipped where /dev/full is absent.
        if (c.asks && !std::filesystem::exists(c.path))
            continue;
        // Resetting boxes and cursor makes the counts refer to this case alone.
        messages.Clear();
        cursor.clear();
        if (c.asks)
            messages.Answer(platform::ModalResult::Yes);
        Export(c.path);
        ASSERT_FALSE(messages.Boxes().empty());
        const auto& box = messages.Boxes().back();
        EXPECT_EQ(box.text, kCannotSave);
        EXPECT_EQ(box.type, platform::MsgType::Error);
        EXPECT_EQ(box.buttons, unsigned(platform::mbOK));
        EXPECT_EQ(messages.Boxes().size(), c.asks ? 2u : 1u);
        // The cursor is cleared even after a failure.
        EXPECT_EQ(cursor, (std::vector<bool>{true, false}));
    }
}
