/*
 * Tests adding files to the archiver's listing by three roads: a dropped file or folder, a
 * selection list triggered from the Scripts menu, and a list loaded unattended. The fixture builds
 * the window on first use, with an archive named but not written, and reads the listing back as
 * full paths. RunList saves a .wnx list under the program's Script folder before running it. The
 * cases check which paths become rows and in what order, and when the list counts as changed. They
 * also cover the rename dialog for long names, the warning for folders too long, Escape, a second
 * add refused, and how the walk treats hidden folders, links, pipes and unreadable folders.
 */
#include "MainFixture.h"

#include "archiver/dialogs/FileValide.h"
#include "common/OtherUser.h"
#include "e2e/FileTimes.h"
#include "platform/Errors.h"
#include "platform/FileSys.h"
#include "platform/ui/ModalDriver.h"
#include "platform/ui/ShellInfo.h"
#include "session/AddFiles.h"

#include <QDragEnterEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QUrl>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>

namespace fs = std::filesystem;

namespace {

// Menu triggers the list's item in the Scripts menu, while Unattended calls LoadScriptIntoList
// directly. The two roads differ on whether a new row marks the list changed.
enum class Road { Menu, Unattended };

class AddFiles : public MainFixture {
protected:
    void SetUp() override {
        MainFixture::SetUp();
        // Lists are saved under exe/Script, the folder the Scripts menu reads each time it opens.
        fs::create_directories(exe / "Script");
    }
    void TearDown() override {
        // Cancels modal actions queued by a test, such as those from AtRenameDialog, before the
        // fixture's own teardown runs.
        platform::ui::CancelModalActions();
        MainFixture::TearDown();
    }

    // The window with an archive named (not written yet).
    PumpWindow& W() {
        // The window is built on first use, so a test can store its own window first, as
        // DropWithNoArchiveNamedRunsNewFirst does with one that has no archive named.
        if (!window) {
            auto w = std::make_unique<PumpWindow>(exe.path());
            w->SetArchiveFile(work / "sauvegarde.qmz");
            window = std::move(w);
        }
        // Every window stored in this file is a PumpWindow, so the cast holds.
        return static_cast<PumpWindow&>(*window);
    }

    // Rows are returned in listing order, and tests that compare vectors rely on that order;
    // PathSet drops it.
    std::vector<std::string> Paths() {
        std::vector<std::string> out;
        for (int i = 0; i < W().Listing().Count(); ++i)
            out.push_back(TArchiveListing::FullPath(W().Listing().Row(i)));
        return out;
    }
    std::set<std::string> PathSet() {
        const auto p = Paths();
        return {p.begin(), p.end()};
    }
    // Returns a pointer into the listing, valid until the listing changes, or nullptr when no row
    // has that full path.
    const TListingRow* RowOf(const std::string& path) {
        for (int i = 0; i < W().Listing().Count(); ++i)
            if (TArchiveListing::FullPath(W().Listing().Row(i)) == path)
                return &W().Listing().Row(i);
        return nullptr;
    }

    // Hands the window's drop handler the paths as URL mime data.
    void Drop(const std::vector<std::string>& paths) { W().WMDropFiles(*Urls(paths)); }

    // Opening the Scripts menu rebuilds it. Its first three actions are fixed entries and the
    // saved lists follow, hence mid(3).
    QList<QAction*> ScriptItems() {
        W().Scripts1Click();
        return W().TopMenu(MenuId::Scripts1).actions().mid(3);
    }

    // Saves a list in the Script folder and runs it by the given road.
    void RunList(Road road, const std::vector<std::string>& lines,
                 const std::string& name = "liste") {
        // The list is saved for both roads, so the menu built next lists it.
        WriteSelectionList(exe / ("Script/" + name + ".wnx"), lines);
        if (road == Road::Unattended) {
            W().LoadScriptIntoList(exe / ("Script/" + name + ".wnx"));
            return;
        }
        // A menu item's caption is "-  " followed by the list's name without its extension.
        for (QAction* item : ScriptItems())
            if (item->text() == QString::fromStdString("-  " + name)) {
                item->trigger();
                return;
            }
        // Fails the test without throwing, so the caller's checks still run against the unchanged
        // listing.
        ADD_FAILURE() << "no menu item for " << name;
    }

    // Answers the next rename dialog: a new name, or "&Ignorer" when newName is empty.
    static void AtRenameDialog(const std::string& newName) {
        // The action runs on the next modal window. Any other window fails the test and is
        // rejected rather than left open.
        platform::ui::ActOnNextModal([newName](QWidget* modal) {
            auto* form = qobject_cast<TFormFileValide*>(modal);
            if (!form) {
                ADD_FAILURE() << "another window came up";
                if (auto* dialog = qobject_cast<QDialog*>(modal))
                    dialog->reject();
                return;
            }
            if (newName.empty()) {
                // Ignoring leaves the long-named file where it is on disk.
                form->ButtonIgnore->click();
                return;
            }
            // The new name is typed into the form's edit box, and the test later expects the file
            // renamed on disk under it.
            form->EditFile->setText(QString::fromStdString(newName));
            form->ButtonRenamme->click();
        });
    }

    // Holds the files the tests add, apart from the fixture's exe and work folders.
    TempFolder src;
};

} // namespace

TEST_F(AddFiles, LineRuleReadsFolderEntriesAndFileLines) {
    for (const char* name :
         {"data/rapport.doc", "data/a1.txt", "data/NOTES.TXT", "data/x.doc", "data/.h.txt",
          "data/sub/b.txt", "data/sub/deeper/c.txt", "data/.hid/d.txt", "data/sub/.hid2/e.txt"})
        src.write(name, "x");
    const std::string d = src / "data";
    // Nothing to archive: the pipe has no writer, the device never ends.
    ASSERT_EQ(::mkfifo((d + "/tube").c_str(), 0644), 0);
    // A link to a device, named like a text file, so the mask *.txt meets it yet adds nothing.
    fs::create_symlink("/dev/zero", d + "/zeros.txt");
    struct Case {
        std::string line;
        std::vector<std::string> added; // in the order of the rows
    };
    // A folder named alone and a mask with a stem such as a*.txt add nothing, even though a1.txt
    // exists. The folders .hid and .hid2 are not walked, while .h.txt is added. "*.d?c" shows that
    // ? matches one character.
    const Case cases[] = {
        // Files of a folder before its subfolders, depth first, hidden files too, nothing in
        // hidden subfolders.
        {d + "/*.*",
         {d + "/.h.txt", d + "/NOTES.TXT", d + "/a1.txt", d + "/rapport.doc", d + "/x.doc",
          d + "/sub/b.txt", d + "/sub/deeper/c.txt"}},
        {d + "/*.txt",
         {d + "/.h.txt", d + "/NOTES.TXT", d + "/a1.txt", d + "/sub/b.txt",
          d + "/sub/deeper/c.txt"}},
        {d + "/*.d?c", {d + "/rapport.doc", d + "/x.doc"}},
        {d + "/rapport.doc", {d + "/rapport.doc"}},
        {d, {}},
        {d + "/a*.txt", {}},
        {d + "/gone/*.*", {}},
        {d + "/gone.txt", {}},
        // A line that names a pipe or a device adds nothing, as a missing file.
        {d + "/tube", {}},
        {d + "/zeros.txt", {}},
        {"/dev/zero", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // The listing is cleared so that each case compares only its own rows.
        W().Listing().Clear();
        TMainVandrel2002::AddOperation adding(W(), true);
        adding.AddLine(c.line);
        EXPECT_EQ(Paths(), c.added);
    }
    // A mask right below the root walks the root.
    const TSelectionLine root = ParseSelectionLine("/*.doc");
    EXPECT_TRUE(root.FolderEntry);
    EXPECT_EQ(root.Path, "/");
    // The extension is kept without its dot.
    EXPECT_EQ(root.Ext, "doc");
    // No message box came up for any line, the pipe and the device included.
    EXPECT_TRUE(boxes.Boxes().empty());
}

TEST_F(AddFiles, DroppedFolderAddsItsFilesAsNewRowsButNothingInHiddenFolders) {
    const std::string file = src.write("docs/lettre.txt", "bonjour");
    // Sets a known time to check the date column's format: day/month/year, hours and minutes, no
    // seconds.
    SetTime(file, LocalTime(2021, 3, 15, 14, 30, 41));
    src.write("docs/.cache.txt", "c");
    src.write("docs/.git/config", "g");
    src.write("docs/photos/p.jpg", "jpg");
    src.write("docs/LISEZMOI", "lisez-moi\n");
    Drop({src / "docs"});

    EXPECT_EQ(PathSet(), (std::set<std::string>{file, src / "docs/.cache.txt",
                                                src / "docs/LISEZMOI", src / "docs/photos/p.jpg"}));
    const TListingRow* row = RowOf(file);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->Caption, "lettre.txt");
    EXPECT_EQ(row->Folder, src / "docs/");
    // The size is the 7 bytes of "bonjour"; the packed size and position stay empty for a row not
    // yet archived.
    EXPECT_EQ(row->SubItem(TListingRow::SubSize), "7");
    EXPECT_EQ(row->SubItem(TListingRow::SubPackedSize), "");
    EXPECT_EQ(row->SubItem(TListingRow::SubDate), "15/03/2021 14:30");
    EXPECT_FALSE(row->TypeName.empty());
    EXPECT_EQ(row->SubItem(TListingRow::SubPosition), "");
    EXPECT_EQ(row->ImageIndex, TListingRow::New);
    // The walk's own look at each file gives the type name the path gives.
    for (const std::string& path : PathSet()) {
        SCOPED_TRACE(path);
        EXPECT_EQ(RowOf(path)->TypeName, platform::ui::TypeNameOf(path));
    }
    EXPECT_TRUE(W().ListChanged());
    EXPECT_FALSE(W().Busy());
    // A drop leaves KnownFiles empty.
    EXPECT_TRUE(W().KnownFiles.empty());
    EXPECT_TRUE(boxes.Boxes().empty());
}

// Dropping the window's own archive adds no row but still sets ListChanged, whereas the same path
// through a menu list leaves it unset.
TEST_F(AddFiles, DroppingTheArchiveItselfAddsNothingButMarksTheListChanged) {
    WriteArchive(work / "sauvegarde.qmz", {});
    Drop({work / "sauvegarde.qmz"});
    EXPECT_EQ(W().Listing().Count(), 0);
    EXPECT_TRUE(W().ListChanged());
}

TEST_F(AddFiles, DropWithNoArchiveNamedRunsNewFirst) {
    const std::string file = src.write("a.txt", "a");
    // Without an archive named, a drop first asks for a new archive with a Save dialog.
    // Cancelling, the nullopt answer, adds nothing and leaves the list unchanged.
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named);
        // Built directly, without SetArchiveFile, so that no archive is named.
        window.reset();
        window = std::make_unique<PumpWindow>(exe.path());
        dialogs.Answer(named ? std::optional<std::string>(work / "neuve.qmz") : std::nullopt);
        Drop({file});
        EXPECT_EQ(W().ArchiveFile(), named ? work / "neuve.qmz" : "");
        EXPECT_EQ(W().Listing().Count(), named ? 1 : 0);
        EXPECT_EQ(W().ListChanged(), named);
    }
    // One dialog request is made per pass.
    ASSERT_EQ(dialogs.Requests().size(), 2u);
    EXPECT_EQ(dialogs.Requests()[0].kind, platform::ui::FileDialogRequest::Kind::Save);
}

TEST_F(AddFiles, PathsAlreadyListedOrMetTwiceAreAddedOnceAndCaseTellsFilesApart) {
    const std::string a = src.write("a.txt", "a");
    const std::string b = src.write("b.txt", "b");
    const std::string upper = src.write("B.TXT", "B");
    // a.txt is already listed before the list runs. The list drops it and the repeated b, while
    // B.TXT is a different file because case counts.
    AddRow(W().Listing(), src.path(), "a.txt", 1, 102);
    RunList(Road::Menu, {a, b, b, upper});
    EXPECT_EQ(Paths(), (std::vector<std::string>{a, b, upper}));
    // A dropped folder meets the same paths again.
    Drop({src.path()});
    // Still three rows: none of the folder's files is new.
    EXPECT_EQ(W().Listing().Count(), 3);
}

TEST_F(AddFiles, ListChangedFollowsTheRuleOfEachRoad) {
    const std::string known = src.write("connu.txt", "k");
    const std::string fresh = src.write("nouveau.txt", "n");
    WriteArchive(work / "sauvegarde.qmz", {});
    struct Case {
        const char* what;
        Road road;
        std::vector<std::string> lines;
        bool changed;
        int rows; // beside the known row
    };
    // On the menu road, a line that meets a known file or a missing folder mask still sets
    // ListChanged, while a missing file, the archive itself or an empty line do not. Unattended,
    // the flag stays false even though a row is added.
    const Case cases[] = {
        {"missing file", Road::Menu, {src / "absent.txt"}, false, 0},
        {"the archive itself", Road::Menu, {work / "sauvegarde.qmz"}, false, 0},
        {"empty line", Road::Menu, {""}, false, 0},
        {"known file", Road::Menu, {known}, true, 0},
        {"missing folder", Road::Menu, {src / "parti/*.*"}, true, 0},
        {"new file", Road::Menu, {fresh}, true, 1},
        {"new file, unattended", Road::Unattended, {fresh}, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        W().Listing().Clear();
        // The known row is put back each time, so a known file and a new one can be told apart.
        AddRow(W().Listing(), src.path(), "connu.txt", 1, 102);
        W().SetListChanged(false);
        RunList(c.road, c.lines);
        EXPECT_EQ(W().ListChanged(), c.changed);
        EXPECT_EQ(W().Listing().Count(), 1 + c.rows);
        EXPECT_FALSE(W().WaitShown());
    }
    EXPECT_TRUE(boxes.Boxes().empty());
}

TEST_F(AddFiles, NamesLongerThanTheRecordGoThroughTheRenameDialog) {
    // 96 + 4 gives a 100-character name, added as it is; 97 + 4 gives 101, which goes through the
    // rename dialog.
    const std::string name100 = std::string(96, 'n') + ".txt";
    const std::string name101 = std::string(97, 'l') + ".txt";
    struct Case {
        Road road;
        std::string answer; // "" = Ignorer
    };
    const Case cases[] = {
        {Road::Menu, "court.txt"}, {Road::Menu, ""}, {Road::Unattended, "court.txt"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer + (c.road == Road::Menu ? " menu" : " unattended"));
        TempFolder dir;
        const std::string exact = dir.write(name100, "100");
        const std::string longer = dir.write(name101, "101");
        W().Listing().Clear();
        W().SetListChanged(false);
        // Queued before RunList, because the dialog comes up during it.
        AtRenameDialog(c.answer);
        RunList(c.road, {exact, longer});
        if (c.answer.empty()) {
            EXPECT_EQ(Paths(), std::vector<std::string>{exact});
            EXPECT_TRUE(platform::FileExists(longer));
        } else {
            EXPECT_EQ(Paths(), (std::vector<std::string>{exact, dir / c.answer}));
            // Renaming moves the file on disk and keeps its content.
            EXPECT_FALSE(platform::FileExists(longer));
            EXPECT_EQ(ReadWholeFile(dir / c.answer), "101");
        }
        // As with any new row, the menu road sets ListChanged and the unattended road does not.
        EXPECT_EQ(W().ListChanged(), c.road == Road::Menu);
    }
}

TEST_F(AddFiles, EscapeDuringAWalkStopsAfterTheFileInHand) {
    // Twelve files, fa to fl, are made under lot, and apres.txt is dropped after the folder.
    for (int i = 0; i < 12; ++i)
        src.write("lot/f" + std::string(1, static_cast<char>('a' + i)) + ".txt", "x");
    const std::string after = src.write("apres.txt", "x");
    bool pressed = false;
    // Escape is pressed once, when the pump sees three rows. The walk stops after the fourth file,
    // the one in hand, and never reaches apres.txt.
    W().OnPump = [&] {
        if (!pressed && W().Listing().Count() == 3) {
            pressed = true;
            KeyClick(&W(), Qt::Key_Escape);
        }
    };
    // Answers the box that reports the abandon.
    boxes.Answer(platform::ModalResult::OK);
    Drop({src / "lot", after});

    EXPECT_EQ(Paths(), (std::vector<std::string>{src / "lot/fa.txt", src / "lot/fb.txt",
                                                 src / "lot/fc.txt", src / "lot/fd.txt"}));
    for (int i = 0; i < W().Listing().Count(); ++i)
        EXPECT_EQ(W().Listing().Row(i).ImageIndex, TListingRow::New);
    EXPECT_TRUE(W().ListChanged());
    ASSERT_EQ(BoxTexts(), std::vector<std::string>{"Opération abandonnée"});
}

TEST_F(AddFiles, ASecondAddWhileOneRunsIsRefused) {
    src.write("lot/a.txt", "a");
    src.write("lot/b.txt", "b");
    const std::string other = src.write("autre.txt", "o");
    WriteSelectionList(exe / "Script/liste.wnx", {other});
    bool tried = false;
    QList<QAction*> itemsDuring;
    bool itemEnabledDuring = true;
    bool dragAccepted = true;
    // The hook runs once, as soon as the first row of lot is in and the add is still going. The
    // script items, a drop and a drag entering are each tried there and must be refused.
    W().OnPump = [&] {
        if (tried || W().Listing().Count() != 1)
            return;
        tried = true;
        itemsDuring = ScriptItems();
        // Checked as false below: the item is disabled while the add runs.
        itemEnabledDuring = !itemsDuring.isEmpty() && itemsDuring[0]->isEnabled();
        for (QAction* item : itemsDuring)
            W().ScriptMenuItemClick(item);
        Drop({other});
        auto data = Urls({other});
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, data.get(), Qt::LeftButton,
                              Qt::NoModifier);
        QApplication::sendEvent(&W(), &enter);
        dragAccepted = enter.isAccepted();
    };
    Drop({src / "lot"});

    ASSERT_TRUE(tried);
    ASSERT_EQ(itemsDuring.size(), 1);
    EXPECT_FALSE(itemEnabledDuring);
    // The entries in the menu come back once the add has ended.
    EXPECT_TRUE(itemsDuring[0]->isEnabled());
    // The drag entering was not accepted.
    EXPECT_FALSE(dragAccepted);
    // Only lot's files are rows: neither the list nor the drop added autre.txt.
    EXPECT_EQ(Paths(), (std::vector<std::string>{src / "lot/a.txt", src / "lot/b.txt"}));
    EXPECT_FALSE(W().Busy());
    W().OnPump = nullptr;
    const QList<QAction*> itemsAfter = ScriptItems();
    ASSERT_EQ(itemsAfter.size(), 1);
    EXPECT_TRUE(itemsAfter[0]->isEnabled());
    // Once the add has ended, the same list runs and adds autre.txt, giving 3 rows.
    itemsAfter[0]->trigger();
    EXPECT_EQ(W().Listing().Count(), 3);
}

TEST_F(AddFiles, FilesWhoseFolderTheRecordCannotHoldAreLeftOutAndNamedOnce) {
    // Folders of 120 and 130 characters push the folder path past 250, as asserted below;
    // court.txt sits above them and fits.
    const std::string deep = "arbre/" + std::string(120, 'd') + "/" + std::string(130, 'e') + "/";
    const std::string first = src.write(deep + "un.txt", "1");
    const std::string second = src.write(deep + "deux.txt", "2");
    const std::string fits = src.write("arbre/court.txt", "c");
    ASSERT_GT(platform::ExtractFilePath(first).size(), 250u);
    // The box's lines are separated by CR. It gives the count of all files left out but names only
    // the first.
    const std::string warning =
        "Impossible d'ajouter 2 fichier(s) à la liste,\rle nom ou le dossier "
        "est trop long pour l'archive.\rPremier fichier : < ";
    struct Case {
        const char* what;
        std::function<void()> run;
        std::vector<std::string> rows;
        std::string firstNamed; // "" = no box
        bool changed;
    };
    // The walk meets deux.txt before un.txt, so the drop names second, while the lists name their
    // first line. Unattended, no box comes up. ListChanged is set by the drop and by the menu only
    // when a row was added, and unattended it stays false.
    const Case cases[] = {
        {"drop", [&] { Drop({src / "arbre"}); }, {fits}, second, true},
        {"menu",
         [&] {
             RunList(Road::Menu, {first, second});
         },
         {},
         first,
         false},
        {"menu with a file that fits",
         [&] {
             RunList(Road::Menu, {first, second, fits});
         },
         {fits},
         first,
         true},
        {"unattended",
         [&] {
             RunList(Road::Unattended, {first, second, fits});
         },
         {fits},
         "",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        W().Listing().Clear();
        W().SetListChanged(false);
        // Cleared so that each case counts only its own box.
        boxes.Clear();
        c.run();
        EXPECT_EQ(Paths(), c.rows);
        if (c.firstNamed.empty()) {
            EXPECT_TRUE(boxes.Boxes().empty());
        } else {
            ASSERT_EQ(boxes.Boxes().size(), 1u);
            EXPECT_EQ(boxes.Boxes()[0].type, platform::MsgType::Warning);
            EXPECT_EQ(boxes.Boxes()[0].text, warning + c.firstNamed + " >");
        }
        EXPECT_EQ(W().ListChanged(), c.changed);
    }
}

TEST_F(AddFiles, TimesWithoutAPackedDateAddTheFileWithAnEmptyDateOnEveryRoad) {
    struct Case {
        const char* what;
        std::function<void(const std::string& file)> run;
    };
    const Case cases[] = {
        {"dropped file", [&](const std::string& f) { Drop({f}); }},
        {"dropped folder", [&](const std::string& f) { Drop({platform::ExtractFilePath(f)}); }},
        {"menu list", [&](const std::string& f) { RunList(Road::Menu, {f}); }},
        {"unattended list", [&](const std::string& f) { RunList(Road::Unattended, {f}); }},
    };
    // On each road, a file dated 1975 or 2110 is still added, with an empty date and a size of 1,
    // and with no error and no box.
    for (const Case& c : cases)
        for (const int year : {1975, 2110}) {
            SCOPED_TRACE(std::string(c.what) + " " + std::to_string(year));
            // A fresh folder for each pass, so a dropped folder holds only this one file.
            TempFolder dir;
            const std::string file = dir.write("vieux.txt", "v");
            SetTime(file, LocalTime(year, 6, 1, 12, 0, 0));
            W().Listing().Clear();
            c.run(file);
            ASSERT_EQ(Paths(), std::vector<std::string>{file});
            EXPECT_EQ(W().Listing().Row(0).SubItem(TListingRow::SubDate), "");
            EXPECT_EQ(W().Listing().Row(0).SubItem(TListingRow::SubSize), "1");
        }
    EXPECT_TRUE(errors.empty());
    EXPECT_TRUE(boxes.Boxes().empty());
}

TEST_F(AddFiles, FilesOfTwoGibibytesAndMoreKeepTheirWholeSize) {
    const std::string big = src / "grand/image.iso";
    fs::create_directories(src / "grand");
    const int fd = ::open(big.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    // 3 GiB plus one byte, that is 3221225473, above the signed 32-bit range. ftruncate makes the
    // file sparse, and the test is skipped where that fails.
    const off_t size = (off_t{3} << 30) + 1;
    if (::ftruncate(fd, size) != 0) {
        ::close(fd);
        GTEST_SKIP() << "no sparse file of 3 GiB here";
    }
    ::close(fd);
    // The file is dropped alone, then again through its folder.
    for (const std::string& dropped : {big, src / "grand"}) {
        W().Listing().Clear();
        Drop({dropped});
        ASSERT_EQ(W().Listing().Count(), 1) << dropped;
        EXPECT_EQ(W().Listing().Row(0).SubItem(TListingRow::SubSize), "3221225473");
    }
}

TEST_F(AddFiles, WalkNeverFollowsLinksToFoldersAndAddsLinksToFilesAsFiles) {
    src.write("arbre/a.txt", "a");
    const std::string outside = src.write("dehors/o.txt", "dehors");
    // boucle leads back to arbre and sortie leads outside it; neither is walked. lien.txt points
    // to a file and is listed with the target's size, 6 for "dehors". casse.txt points nowhere
    // and, like the pipe, adds nothing.
    fs::create_directory_symlink(src / "arbre", src / "arbre/boucle");
    fs::create_directory_symlink(src / "dehors", src / "arbre/sortie");
    fs::create_symlink(outside, src / "arbre/lien.txt");
    fs::create_symlink(src / "nulle-part", src / "arbre/casse.txt");
    ::mkfifo((src / "arbre/tube").c_str(), 0644);
    Drop({src / "arbre"});

    EXPECT_EQ(Paths(), (std::vector<std::string>{src / "arbre/a.txt", src / "arbre/lien.txt"}));
    const TListingRow* link = RowOf(src / "arbre/lien.txt");
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->SubItem(TListingRow::SubSize), "6");
}

TEST_F(AddFiles, FolderThatCannotBeReadIsPassedOver) {
    src.write("arbre/a.txt", "a");
    src.write("arbre/ferme/b.txt", "b");
    src.write("arbre/z/c.txt", "c");
    // The folder gets no permissions, yet a.txt and z/c.txt are still found.
    fs::permissions(src / "arbre/ferme", fs::perms::none);
    const std::vector<std::string> expected{src / "arbre/a.txt", src / "arbre/z/c.txt"};
    if (!CanRunAsOtherUser()) {
        Drop({src / "arbre"});
        EXPECT_EQ(Paths(), expected);
        return;
    }
    // Root reads every folder: the walk runs as another user, for whom this one is closed.
    fs::permissions(src.path(), fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
    // src is opened for group and others to read and enter, so the other user reaches arbre. The
    // report is empty only when the walk found exactly a.txt and z/c.txt, in that order.
    const std::string report = AsOtherUser([&] {
        std::string found;
        std::vector<std::string> paths;
        // AddFolderFiles is called directly, with a callback that records each file as folder plus
        // name.
        AddFolderFiles(src / "arbre", "*.*", [&](const std::string& folder, const TSearchEntry& e) {
            paths.push_back(folder + e.Name);
            found += folder + e.Name + " ";
            return true;
        });
        return paths == expected ? std::string() : "found " + found;
    });
    EXPECT_EQ(report, "");
}

TEST_F(AddFiles, SelectionListsAreWrittenWithCrLfAndReadWithAnyLineEnd) {
    WriteSelectionList(src / "l.wnx", {"/a/b.txt", "", "/c/*.*"});
    // Every line, the empty one too, ends in CR LF.
    EXPECT_EQ(ReadWholeFile(src / "l.wnx"), "/a/b.txt\r\n\r\n/c/*.*\r\n");

    std::vector<std::string> files;
    for (const char* name : {"a", "b", "c", "d"})
        files.push_back(src.write(name, name));
    // Lines ended by CR, LF and CR LF, the last one unended, all read back as the four paths.
    src.write("mixte.wnx", files[0] + "\r" + files[1] + "\n" + files[2] + "\r\n" + files[3]);
    EXPECT_EQ(ReadSelectionList(src / "mixte.wnx"), files);

    // Through the menu the same list adds its four files.
    fs::copy_file(src / "mixte.wnx", exe / "Script/mixte.wnx");
    for (QAction* item : ScriptItems())
        if (item->text() == "-  mixte")
            item->trigger();
    EXPECT_EQ(Paths(), files);

    try {
        ReadSelectionList(src / "absente.wnx");
        ADD_FAILURE() << "no error";
    } catch (const platform::FileOpenError& e) {
        // The error names the missing file.
        EXPECT_EQ(std::string(e.what()), "Impossible d'ouvrir le fichier " + src / "absente.wnx");
    }
}

TEST_F(AddFiles, ScriptsMenuListsTheSavedListsEachTimeItOpens) {
    W();
    // With no Script folder, the menu holds only its three fixed entries.
    fs::remove_all(exe / "Script");
    EXPECT_TRUE(ScriptItems().isEmpty());
    EXPECT_EQ(W().TopMenu(MenuId::Scripts1).actions().size(), 3);

    fs::create_directories(exe / "Script");
    const std::string file = src.write("f.txt", "f");
    WriteSelectionList(exe / "Script/travail.wnx", {file});
    src.write("ignore.txt", "");
    // A folder named like a list, a list with an upper-case extension and a text file that is no
    // list; ignore.txt lies in src, not in Script.
    fs::create_directories(exe / "Script/dossier.wnx");
    WriteSelectionList(exe / "Script/MAJ.WNX", {file});
    exe.write("Script/notes.txt", "pas une liste");
    // Opened twice to check that the menu is rebuilt, not added to: each time the same three
    // captions come in the order MAJ, dossier, travail, each with image 7 and with the list's name
    // as status tip.
    for (int open = 0; open < 2; ++open) {
        QStringList captions;
        const QList<QAction*> items = ScriptItems();
        for (QAction* item : items) {
            captions << item->text();
            EXPECT_EQ(item->icon().cacheKey(), W().ImageList1[7].cacheKey());
        }
        EXPECT_EQ(captions, QStringList({"-  MAJ", "-  dossier", "-  travail"}));
        EXPECT_EQ(items[2]->statusTip(), "travail");
    }

    // A folder named like a list adds nothing; an upper-case extension is still a list.
    ScriptItems()[1]->trigger();
    EXPECT_EQ(W().Listing().Count(), 0);
    ScriptItems()[0]->trigger();
    EXPECT_EQ(Paths(), std::vector<std::string>{file});

    // With no archive named the items do nothing.
    W().SetArchiveFile("");
    W().Listing().Clear();
    ScriptItems()[2]->trigger();
    EXPECT_EQ(W().Listing().Count(), 0);
}
