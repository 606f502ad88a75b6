/*
 * Drives the archive window's file commands through MainFixture, whose dialogs and boxes objects
 * hand out queued answers and record each file request or message box shown. Each test queues a
 * file name or button answer before calling a command, because the command takes that answer at
 * the moment it asks. It then checks the window state, the exact box texts and the bytes on disk.
 * OpenSample gives most tests an open two-member archive with an empty box log. ScopedWriteFault
 * makes writes under one folder fail so the failure paths of Save As and Move can be reached.
 */
#include "MainFixture.h"

#include "platform/Errors.h"
#include "platform/FileSys.h"
#include "platform/Format.h"
#include "platform/Mounts.h"

#include <QLineEdit>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <unistd.h>

namespace fs = std::filesystem;
using platform::ModalResult;
using platform::MsgType;

namespace {

// This is the archive-first prompt about unsaved list changes. Several tests compare box texts
// against it exactly, \r line break included.
const char* const kPrompt =
    "Le contenue de la liste a changé,\rvoulez-vous archiver les changements ?";

class ArchiveCommands : public MainFixture {
protected:
    // An archive of two members on disk, open in the window.
    std::string OpenSample(const std::string& name = "sample.qmz") {
        // The two members are rooted at the work folder, and the listing check below depends on
        // there being exactly two of them.
        const std::string path = work / name;
        WriteArchive(path, {{work.path(), "a.txt", "aaaa"}, {work.path(), "b.txt", "bb"}},
                     "Mon commentaire");
        // The answer must be queued before Open_ArchExecute, because the command takes it when it
        // shows its open dialog.
        dialogs.Answer(path);
        Window().Open_ArchExecute();
        EXPECT_EQ(Window().ArchiveFile(), path);
        EXPECT_EQ(Window().Listing().Count(), 2);
        // Clearing the box log lets callers count boxes from zero, whatever the open itself
        // showed.
        boxes.Clear();
        return path;
    }

    // Leaves files that a failed copy could have left in a folder.
    std::vector<std::string> Names(const std::string& folder) {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(folder))
            names.push_back(e.path().filename().string());
        // Directory order is unspecified, so the names are sorted to allow comparison with a fixed
        // vector; any file beyond the expected one shows up as an extra entry.
        std::sort(names.begin(), names.end());
        return names;
    }

    // While this guard lives, the installed hook returns ENOSPC for any write whose path contains
    // pathPart and 0 for all others.
    struct ScopedWriteFault {
        explicit ScopedWriteFault(std::string pathPart) {
            platform::SetWriteFaultHook(
                [pathPart](const std::string& path, std::int64_t, std::size_t) {
                    return path.find(pathPart) != std::string::npos ? ENOSPC : 0;
                });
        }
        // The hook is process-wide, so it is reset to empty here. An ASSERT that returns early
        // from the test still runs this destructor and removes the hook.
        ~ScopedWriteFault() { platform::SetWriteFaultHook({}); }
    };
};

} // namespace

TEST_F(ArchiveCommands, NewNamesAnArchiveWithoutWritingIt) {
    struct Case {
        bool dateComment;
        std::string comment;
    };
    // The expected dated comment is built from the current time in the same bracketed
    // day/month/year format, followed by a space and Sauvegarde.
    const std::string today = platform::FormatDateTime("[dd/mm/yyyy]", std::time(nullptr));
    for (const Case& c : {Case{true, today + " Sauvegarde"}, Case{false, "Sauvegarde"}}) {
        SCOPED_TRACE(c.comment);
        // DestroyWindow at the end of each pass means every case works on a fresh window.
        TMainVandrel2002& w = Window();
        w.SetDateComment(c.dateComment);
        // A leftover row and status text are set up so the test can see New clear the listing and
        // both status panels.
        AddRow(w.Listing(), "/d/", "old", 1);
        w.SetStatusPanelText(0, "totals");
        const std::string path = work / "neuve.qmz";
        dialogs.Answer(path);
        w.New_ArchExecute();

        EXPECT_EQ(dialogs.Requests().back().title, "Créer une nouvelle archive QMZ");
        EXPECT_EQ(dialogs.Requests().back().defaultExt, "qmz");
        EXPECT_EQ(w.ArchiveFile(), path);
        EXPECT_EQ(w.windowTitle(), "Vandrel - [ neuve.qmz ]");
        EXPECT_EQ(w.EditComment->text().toStdString(), c.comment);
        EXPECT_EQ(w.Listing().Count(), 0);
        EXPECT_EQ(w.StatusPanelText(0), "");
        EXPECT_EQ(w.StatusPanelText(1), "");
        EXPECT_FALSE(w.ListChanged());
        // With an empty listing, restore and the self-extractor have nothing to work on, while the
        // archive command stays available.
        EXPECT_FALSE(w.Command(CommandId::Restaure).isEnabled());
        EXPECT_FALSE(w.Command(CommandId::SelfExtractor).isEnabled());
        EXPECT_TRUE(w.Command(CommandId::Archiver).isEnabled());
        EXPECT_FALSE(platform::FileExists(path));

        // Rewriting the header of an archive not yet written does nothing.
        w.ModiEnTeteExecute();
        // The file must still be absent after both ModiEnTete and Close, since New only records
        // the name.
        EXPECT_FALSE(platform::FileExists(path));
        w.Close_ArchExecute();
        EXPECT_FALSE(platform::FileExists(path));
        DestroyWindow();
    }
    // No box may appear in either case: New on a free name neither warns nor asks.
    EXPECT_TRUE(boxes.Boxes().empty());
}

TEST_F(ArchiveCommands, NewOntoAnExistingFileChangesNothing) {
    const std::string taken = work.write("pris.qmz", "contenu");
    dialogs.Answer(taken);
    Window().New_ArchExecute();
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].type, MsgType::Information);
    EXPECT_EQ(boxes.Boxes()[0].text, "Le fichier < pris.qmz > existe déjà.");
    EXPECT_TRUE(Window().ArchiveFile().empty());
    // The old contents are read back to show that New refused without truncating or replacing the
    // file.
    EXPECT_EQ(ReadWholeFile(taken), "contenu");
}

TEST_F(ArchiveCommands, ArchiveFirstPromptAsksOnlyWhenItShould) {
    // New and Open ask only while an archive is named; Close asks whenever the list changed.
    Window().SetListChanged(true);
    // nullopt answers the file dialog as cancelled, so New ends without naming an archive and
    // without any prompt.
    dialogs.Answer(std::nullopt);
    Window().New_ArchExecute();
    EXPECT_TRUE(boxes.Boxes().empty()) << "no archive named";

    // Once an archive is named, the same changed list makes Open ask first.
    Window().SetArchiveFile(work / "x.qmz");
    boxes.Answer(ModalResult::Cancel);
    Window().Open_ArchExecute();
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].text, kPrompt);
    EXPECT_EQ(boxes.Boxes()[0].buttons, platform::mbYesNoCancel);
    EXPECT_EQ(dialogs.Requests().size(), 1u) << "Cancel ends before the dialog";

    // No drops the pending row without archiving. Close then clears the name, listing, title and
    // changed flag.
    boxes.Answer(ModalResult::No);
    AddRow(Window().Listing(), "/d/", "pending", 1);
    Window().Close_ArchExecute();
    EXPECT_TRUE(Window().ArchiveFile().empty());
    EXPECT_EQ(Window().Listing().Count(), 0);
    EXPECT_EQ(Window().windowTitle(), "Vandrel");
    EXPECT_FALSE(Window().ListChanged());
}

TEST_F(ArchiveCommands, SelfExtractorAsksTheWindowsArchiveFirstPrompt) {
    OpenSample();
    Window().SetListChanged(true);
    const std::string target = work / "prog.exe";
    // This file answer is queued but never taken, because Cancel on the prompt ends the command
    // first.
    dialogs.Answer(target);
    boxes.Answer(ModalResult::Cancel);
    Window().SelfExtractorExecute();
    ASSERT_EQ(BoxTexts(), std::vector<std::string>{kPrompt});
    EXPECT_EQ(boxes.Boxes()[0].buttons, platform::mbYesNoCancel);
    EXPECT_FALSE(fs::exists(target)) << "cancelled before the program is built";
    EXPECT_TRUE(Window().ListChanged());
}

TEST_F(ArchiveCommands, OpenRefusesAMissingFile) {
    dialogs.Answer(work / "absente.qmz");
    Window().Open_ArchExecute();
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    // A missing file gives a Warning, whereas an existing target on New gives an Information box.
    EXPECT_EQ(boxes.Boxes()[0].type, MsgType::Warning);
    EXPECT_EQ(boxes.Boxes()[0].text, "Le fichier < absente.qmz > n'existe pas.");
    EXPECT_TRUE(Window().ArchiveFile().empty());
    // The dialog itself lets the name through, so that this warning is what the user sees.
    ASSERT_EQ(dialogs.Requests().size(), 1u);
    EXPECT_FALSE(dialogs.Requests()[0].mustExist);
}

TEST_F(ArchiveCommands, SaveAsAndMoveRefuseTheArchiveItself) {
    const std::string archive = OpenSample();
    // Both commands get the archive under another spelling: a symlink for Save As, and the folder
    // with a trailing dot for Move. They must therefore compare the resolved files, not the
    // strings.
    fs::create_symlink(archive, work / "alias.qmz");
    dialogs.Answer(work / "alias.qmz");
    Window().SaveAs_ArchExecute();
    dialogs.Answer(work.path() + "."); // the archive's own folder, as "./"
    Window().Move_ArchExecute();
    ASSERT_EQ(boxes.Boxes().size(), 2u);
    for (const auto& b : boxes.Boxes()) {
        EXPECT_EQ(b.type, MsgType::Error);
        EXPECT_EQ(b.text, "Le fichier de destination est identique au fichier source.");
    }
    EXPECT_EQ(Window().ArchiveFile(), archive);
    EXPECT_TRUE(platform::FileExists(archive));
    // The last request came from Move, which asks for a folder rather than a file.
    EXPECT_EQ(dialogs.Requests().back().kind, platform::ui::FileDialogRequest::Kind::Folder);
    EXPECT_EQ(dialogs.Requests().back().title, "Sélectionner un dossier de destination");
}

TEST_F(ArchiveCommands, SaveAsCopiesAndOpensTheCopy) {
    const std::string archive = OpenSample();
    const std::string original = ReadWholeFile(archive);
    const std::string target = work / "copie.qmz";
    // Pending rows are dropped: the copy is the archive as it is on disk.
    AddRow(Window().Listing(), "/d/", "pending", 1);
    Window().SetListChanged(true);
    // No skips archiving, so the copy is made from the file as it stands. A listing of two
    // afterwards shows the copy was reopened from disk.
    boxes.Answer(ModalResult::No);
    dialogs.Answer(target);
    Window().SaveAs_ArchExecute();

    EXPECT_EQ(dialogs.Requests().back().title, "Enregistrer l'archive sous un nouveau nom");
    EXPECT_EQ(Window().ArchiveFile(), target);
    EXPECT_EQ(ReadWholeFile(target), original);
    EXPECT_EQ(ReadWholeFile(archive), original);
    EXPECT_EQ(Window().Listing().Count(), 2);
    EXPECT_FALSE(Window().ListChanged());
    // The prompt is the only box, since a free target name asks nothing more.
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{kPrompt});
}

TEST_F(ArchiveCommands, SaveAsOverAnExistingFileAsksFirst) {
    const std::string archive = OpenSample();
    const std::string target = work.write("autre.qmz", "ancien");
    // Cancel on the overwrite question leaves the target's bytes alone and keeps the window on the
    // original archive.
    boxes.Answer(ModalResult::Cancel);
    dialogs.Answer(target);
    Window().SaveAs_ArchExecute();
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].type, MsgType::Information);
    EXPECT_EQ(boxes.Boxes()[0].text, "Le fichier < autre.qmz > existe déjà,\rEcraser le fichier ?");
    EXPECT_EQ(ReadWholeFile(target), "ancien");
    EXPECT_EQ(Window().ArchiveFile(), archive);

    // On the second pass Yes overwrites: the target then matches the archive byte for byte and
    // becomes the open archive.
    boxes.Answer(ModalResult::Yes);
    dialogs.Answer(target);
    Window().SaveAs_ArchExecute();
    EXPECT_EQ(ReadWholeFile(target), ReadWholeFile(archive));
    EXPECT_EQ(Window().ArchiveFile(), target);
}

TEST_F(ArchiveCommands, FailedCopyLeavesNoHalfWrittenTargetAndKeepsTheArchive) {
    for (const bool move : {false, true}) {
        SCOPED_TRACE(move ? "move" : "save as");
        TempFolder dest;
        const std::string archive = OpenSample(move ? "m.qmz" : "s.qmz");
        // Move is answered with the folder and keeps the file name, so both cases aim at
        // dest/<archive name>. That path already holds other content.
        const std::string target = dest / platform::ExtractFileName(archive);
        dest.write(platform::ExtractFileName(archive), "previous content");
        boxes.Answer(ModalResult::Yes); // overwrite
        {
            // The fault is scoped to the command call, so the reads and checks below write
            // normally.
            ScopedWriteFault fault(dest.path());
            dialogs.Answer(move ? dest.path() : target);
            move ? Window().Move_ArchExecute() : Window().SaveAs_ArchExecute();
        }
        // Box 0 is the overwrite question answered Yes, and box 1 is the failure message.
        ASSERT_EQ(boxes.Boxes().size(), 2u);
        EXPECT_EQ(boxes.Boxes()[1].type, MsgType::Error);
        EXPECT_EQ(boxes.Boxes()[1].text, "L'opération à échouée");
        EXPECT_EQ(ReadWholeFile(target), "previous content") << "existing file untouched";
        EXPECT_EQ(Names(dest.path()), std::vector<std::string>{platform::ExtractFileName(archive)})
            << "no temporary file left";
        EXPECT_TRUE(platform::FileExists(archive)) << "the archive is still where it was";
        EXPECT_EQ(Window().ArchiveFile(), archive);
        EXPECT_EQ(Window().Listing().Count(), 2);
        // Clearing the log lets the second pass count its boxes from zero again.
        boxes.Clear();
    }
}

TEST_F(ArchiveCommands, MoveCopiesThenDeletesTheOldArchive) {
    const std::string archive = OpenSample();
    const std::string content = ReadWholeFile(archive);
    TempFolder dest;
    // The folder is given without its trailing separator, so the target path must gain one before
    // the file name.
    dialogs.Answer(dest.path().substr(0, dest.path().size() - 1)); // without its "/"
    Window().Move_ArchExecute();
    const std::string target = dest / "sample.qmz";
    // The old file is gone and the new one holds the same bytes, showing the archive was copied
    // and the source removed.
    EXPECT_FALSE(platform::FileExists(archive));
    EXPECT_EQ(ReadWholeFile(target), content);
    EXPECT_EQ(Window().ArchiveFile(), target);
    EXPECT_EQ(Window().Listing().Count(), 2);
    EXPECT_TRUE(boxes.Boxes().empty());

    // Onto an existing file: the whole path is shown.
    const std::string back = work.write("sample.qmz", "old");
    // Moving back into work now meets the recreated sample.qmz. Cancel on the question leaves the
    // archive in dest.
    boxes.Answer(ModalResult::Cancel);
    dialogs.Answer(work.path());
    Window().Move_ArchExecute();
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Le fichier < " + back +
                                                   " > existe déjà,\rEcraser le fichier ?"});
    EXPECT_TRUE(platform::FileExists(target));
}

TEST_F(ArchiveCommands, NotEnoughRoomCancelsSaveAsAndMove) {
    const std::string archive = OpenSample();
    TempFolder dest;
    // Every free-space query reports only 10 bytes, so both commands stop at the space check. The
    // override is reset before any assertion can end the test.
    platform::SetFreeSpaceOverride(
        [](const std::string&) { return std::optional<std::int64_t>(10); });
    dialogs.Answer(dest / "x.qmz");
    Window().SaveAs_ArchExecute();
    dialogs.Answer(dest.path());
    Window().Move_ArchExecute();
    platform::SetFreeSpaceOverride(nullptr);
    // The expected text is built from the destination's mount point, so it matches whatever the
    // machine's mount layout is.
    const std::string text = "Espace insuffisant sur le lecteur ( " +
                             platform::MountPointOf(dest.path()) + "),\rOpération annulée.";
    EXPECT_EQ(BoxTexts(), (std::vector<std::string>{text, text}));
    EXPECT_EQ(boxes.Boxes()[0].type, MsgType::Warning);
    EXPECT_TRUE(fs::is_empty(dest.path()));
    EXPECT_EQ(Window().ArchiveFile(), archive);
}

TEST_F(ArchiveCommands, SaveAsWithNoArchiveEndsInTheCopyFailure) {
    dialogs.Answer(work / "x.qmz");
    // With no archive open there is no source file, so Save As ends in the copy failure message
    // and creates nothing.
    Window().SaveAs_ArchExecute();
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"L'opération à échouée"});
    EXPECT_FALSE(platform::FileExists(work / "x.qmz"));
}

TEST_F(ArchiveCommands, DeleteArchiveAsksThenRemovesTheFileWithoutThePrompt) {
    const std::string archive = OpenSample();
    AddRow(Window().Listing(), "/d/", "pending", 1);
    Window().SetListChanged(true);

    // Even with a changed list, Delete shows only its confirmation, so this Cancel answers that
    // confirmation and the file stays.
    boxes.Answer(ModalResult::Cancel);
    Window().Dell_ArchExecute();
    EXPECT_TRUE(platform::FileExists(archive));

    boxes.Answer(ModalResult::Yes);
    Window().Dell_ArchExecute();
    ASSERT_EQ(boxes.Boxes().size(), 2u);
    EXPECT_EQ(boxes.Boxes()[1].type, MsgType::Confirmation);
    EXPECT_EQ(boxes.Boxes()[1].buttons, platform::mbYes | platform::mbCancel);
    EXPECT_EQ(boxes.Boxes()[1].text,
              "ATTENTION, vous avez demandé de détruire une archive,\r"
              "cette commande efface définitivement l'archive sans\r"
              "passer par la corbeille, le fichier est donc irrécupérable.\r\r"
              "Etes-vous sûr(e) de vouloir supprimer cette archive ?\r\r< sample.qmz >");
    // Besides removing the file, Delete resets the window as Close does: title, listing, comment
    // and changed flag.
    EXPECT_FALSE(platform::FileExists(archive));
    EXPECT_EQ(Window().windowTitle(), "Vandrel");
    EXPECT_EQ(Window().Listing().Count(), 0);
    EXPECT_TRUE(Window().EditComment->text().isEmpty());
    EXPECT_FALSE(Window().ListChanged());
}

TEST_F(ArchiveCommands, RemoveFilesTakesOutTheSelectedRowsOnly) {
    const std::string archive = OpenSample();
    const std::string onDisk = ReadWholeFile(archive);
    TMainVandrel2002& w = Window();

    // With no row selected the command returns without asking anything.
    w.DellFile_ArchExecute();
    EXPECT_TRUE(boxes.Boxes().empty()) << "nothing selected";

    w.Listing().Row(0).SetSelected(true);
    // Cancel leaves even the selected row in place and the changed flag false.
    boxes.Answer(ModalResult::Cancel);
    w.DellFile_ArchExecute();
    EXPECT_EQ(w.Listing().Count(), 2);
    EXPECT_FALSE(w.ListChanged());

    w.Listing().SelectAll();
    boxes.Answer(ModalResult::Yes);
    w.DellFile_ArchExecute();
    EXPECT_EQ(BoxTexts().back(), "Supprimer le(s) fichier(s) sélectionné(s) ?");
    EXPECT_EQ(w.Listing().Count(), 0);
    EXPECT_TRUE(w.ListChanged());
    EXPECT_FALSE(w.Command(CommandId::Restaure).isEnabled());
    // Only the in-memory listing changes: the file on disk is compared with its bytes from before
    // the removal.
    EXPECT_EQ(ReadWholeFile(archive), onDisk) << "the file keeps every member";
}

TEST_F(ArchiveCommands, RewriteHeaderStoresTheComment) {
    const std::string archive = OpenSample();
    Window().EditComment->setText("Nouveau commentaire");
    Window().ModiEnTeteExecute();
    // The header is read back from the file itself, so the check covers what reached disk and not
    // only the edit field.
    platform::FileStream in(archive, platform::OpenMode::Read);
    EXPECT_EQ(ReadArchiveHeader(in).Comment(), "Nouveau commentaire");
    EXPECT_FALSE(Window().ListChanged());
}
