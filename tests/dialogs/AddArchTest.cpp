/*
 * Drives the TFormAddArch dialog and the AddFileExecute command against a temporary folder named
 * in a private mount table, so the tree has one drive holding docs/ with known files and folders.
 * The fixture builds the dialog, loads its tree and opens docs/. Tests then call its button and
 * drag handlers directly and read the selection list through Selection() or Lines(). Message boxes
 * and file dialogs are answered and recorded through the fixture's messages and files objects, and
 * error boxes are collected. OneByOneList restates the insertion rule the selection list must
 * keep, and the command tests use RecordingHost to see the wait window, busy cursor and
 * list-changed flag.
 */
#include "DialogTestFixture.h"

#include "archiver/dialogs/AddArch.h"
#include "common/TempDir.h"
#include "components/DirTree.h"
#include "platform/Mounts.h"
#include "platform/ui/ErrorBox.h"
#include "platform/ui/Text.h"

#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSplitter>
#include <QTest>

#include <QApplication>
#include <QCollator>
#include <QFontMetrics>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>

namespace fs = std::filesystem;

// Readable failure messages for the lists of lines.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace {

// Records what the add command does to the main window; the listing starts unchanged.
class RecordingHost : public EngineRecorder {
public:
    // The session's list-changed flag starts false, so a test can see whether the command set it.
    RecordingHost() { session.SetListChanged(false); }
    // Each label passed to ShowWait, in order; waitShown and busy hold only the current state, so
    // tests check both the history and that everything was closed.
    std::vector<std::string> waitLabels;
    bool waitShown = false;
    bool busy = false;

    void SetBusyCursor(bool on) override { busy = on; }
    void ShowWait(const std::string& label) override {
        waitLabels.push_back(label);
        waitShown = true;
    }
    bool WaitShown() const override { return waitShown; }
    void CloseWait() override { waitShown = false; }
};

QStringList texts(const QListWidget& list) {
    QStringList out;
    for (int i = 0; i < list.count(); ++i)
        out << list.item(i)->text();
    return out;
}

// Selects exactly the items whose text is in names, clearing any earlier selection first.
void select(QListWidget& list, const QStringList& names) {
    list.clearSelection();
    for (int i = 0; i < list.count(); ++i)
        if (names.contains(list.item(i)->text()))
            list.item(i)->setSelected(true);
}

} // namespace

// Each test gets one drive (a folder named in a mount table of its own) holding docs/.
class AddArchTest : public DialogTest {
protected:
    void SetUp() override {
        DialogTest::SetUp();
        // Error boxes go into errors instead of being shown.
        platform::ui::SetErrorBoxHandler([this](const QString& text) { errors << text; });
        drive = tmp.path() + "drive/";
        docs = drive + "docs/";
        // The docs folder mixes upper and lower case names and names starting with a dot, so the
        // ordering and hidden-name rules are both exercised.
        for (const char* folder : {"photos", "Zeta", ".cachedir"})
            fs::create_directories(docs + folder);
        for (const char* file : {"apple.txt", "Banane.txt", ".hidden", "rapport.doc"})
            tmp.write(std::string("drive/docs/") + file, "x");
        tmp.write("drive/docs/photos/a.jpg", "x");
        // The mount table gets a proc entry and one line naming the drive without its trailing
        // slash, in the space-separated layout of /proc/mounts.
        std::ofstream(tmp / "mounts") << "proc /proc proc rw 0 0\n/dev/vtest0 "
                                      << drive.substr(0, drive.size() - 1) << " ext4 rw 0 0\n";
        platform::SetMountsFile(tmp / "mounts");
        form = std::make_unique<TFormAddArch>(exe.path());
        // What the tree's first showing does.
        form->dirtree1->Loaded();
        form->dirtree1->SetDirectory(docs);
    }
    void TearDown() override {
        // The dialog is destroyed before the mount file and error handler are reset and before the
        // base teardown.
        form.reset();
        platform::SetMountsFile("");
        platform::ui::SetErrorBoxHandler({});
        DialogTest::TearDown();
    }

    // The selection list's shown texts, top to bottom.
    QStringList Selection() const { return texts(*form->ListBoxZip); }

    TempFolder tmp;
    TempFolder exe;
    std::string drive, docs;
    std::unique_ptr<TFormAddArch> form;
    QStringList errors;
};

TEST_F(AddArchTest, TheTreeIsReadWhenTheDialogIsFirstShown) {
    // Made at the program's start, the dialog lists no drive and no folder until it is shown.
    TFormAddArch fresh(exe.path());
    EXPECT_EQ(fresh.dirtree1->topLevelItemCount(), 0);
    EXPECT_EQ(fresh.ListView1->count(), 0);
    // Showing the dialog is what fills the tree.
    fresh.show();
    EXPECT_GT(fresh.dirtree1->topLevelItemCount(), 0);
    fresh.hide();
}

TEST_F(AddArchTest, FileListShowsFoldersFirstThenNamesIgnoringCaseHiddenIncluded) {
    EXPECT_EQ(form->CurrentFolder(), docs);
    // Folders come first, then files; each group sorts ignoring case, and names starting with a
    // dot are listed and sort first.
    EXPECT_EQ(texts(*form->ListView1), (QStringList{".cachedir", "photos", "Zeta", ".hidden",
                                                    "apple.txt", "Banane.txt", "rapport.doc"}));
    for (int i = 0; i < form->ListView1->count(); ++i)
        EXPECT_FALSE(form->ListView1->item(i)->icon().isNull()) << i;

    // A file changes nothing; a folder opens in the tree and the list follows.
    select(*form->ListView1, {"apple.txt"});
    form->ListView1DblClick();
    EXPECT_EQ(form->CurrentFolder(), docs);
    // With a folder and a file selected, the double-click opens the folder and ignores the file.
    select(*form->ListView1, {"photos", "rapport.doc"});
    form->ListView1DblClick();
    EXPECT_EQ(form->CurrentFolder(), docs + "photos/");
    EXPECT_EQ(texts(*form->ListView1), QStringList{"a.jpg"});
}

TEST_F(AddArchTest, AddMakesFilePathsAndFolderEntriesWithTheMask) {
    const struct {
        QString mask;
        QStringList selected;
        QStringList lines;
    } cases[] = {
        {"", {"photos"}, {QString::fromStdString(docs + "photos/*.*")}},
        {"*.*", {"photos"}, {QString::fromStdString(docs + "photos/*.*")}},
        {"*.jpg", {"photos"}, {QString::fromStdString(docs + "photos/*.jpg")}},
        {"*.jpg",
         {"rapport.doc", "Zeta"},
         {QString::fromStdString(docs + "rapport.doc"),
          QString::fromStdString(docs + "Zeta/*.jpg")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mask.toStdString());
        // The list is cleared between rows so that each row's lines stand alone.
        form->ListBoxZip->clear();
        form->EditMask->setText(c.mask);
        select(*form->ListView1, c.selected);
        form->ButtonAddClick();
        EXPECT_EQ(Selection(), c.lines);
    }
    // Once lines are present the horizontal scroll range exceeds 20; the scroll test shows it is
    // the widest line plus 20.
    EXPECT_GT(form->HorizontalExtent(), 20);
}

TEST_F(AddArchTest, EqualLinesGoInOnceWhateverTheRoadAndTheListStaysSorted) {
    // The photos folder reaches the list by five roads (Add twice, a drop from the file list, Add
    // all, and a drop from the tree once it is in photos), and must appear once.
    select(*form->ListView1, {"photos"});
    form->ButtonAddClick();
    form->ButtonAddClick();
    form->ListBoxZipDragDrop(form->ListView1);
    form->ButtonAddAllClick();
    // The same folder dragged from the tree.
    form->dirtree1->SetDirectory(docs + "photos/");
    form->ListBoxZipDragDrop(form->dirtree1);
    // Names differ in case: another file on this file system; it sorts after its equal.
    EXPECT_TRUE(form->AddUniqueLine(docs + "zeta/*.*"));

    // Add all brought every entry of docs, folders with *.*, so the expected list is the whole
    // folder sorted ignoring case plus the lower-case zeta line.
    const QString d = QString::fromStdString(docs);
    EXPECT_EQ(Selection(),
              (QStringList{d + ".cachedir/*.*", d + ".hidden", d + "apple.txt", d + "Banane.txt",
                           d + "photos/*.*", d + "rapport.doc", d + "Zeta/*.*", d + "zeta/*.*"}));
}

// The selection list as the add operations built it one line at a time: a line goes in unless
// an equal one (exact bytes) is there, after the lines that sort equal or lower.
class OneByOneList {
public:
    // Case-insensitive comparison gives the order the selection list is expected to keep.
    OneByOneList() { m_collator.setCaseSensitivity(Qt::CaseInsensitive); }
    void Add(const std::string& line) {
        // Repeats are found by exact bytes, so lines differing only in case both go in.
        if (std::find(m_lines.begin(), m_lines.end(), line) != m_lines.end())
            return;
        const QString shown = platform::ui::FromBytes(line);
        // upper_bound places the new line after every line that compares equal or lower, so case
        // variants keep their arrival order.
        auto at = std::upper_bound(m_lines.begin(), m_lines.end(), shown,
                                   [this](const QString& s, const std::string& l) {
                                       return m_collator.compare(s, platform::ui::FromBytes(l)) < 0;
                                   });
        m_lines.insert(at, line);
    }
    const std::vector<std::string>& Lines() const { return m_lines; }

private:
    QCollator m_collator;
    std::vector<std::string> m_lines;
};

TEST_F(AddArchTest, OnePassAddKeepsTheOrderOfOneByOneAndDropsExactRepeats) {
    // From /d/m, /d/A and /d/z, the batch of nine holds /d/a twice and /d/m already present, so 7
    // lines are new: /d/a, /d/M, /d/b, /d/Z, /d/0, /d/zz and the last one.
    for (const char* line : {"/d/m", "/d/A", "/d/z"})
        form->AddUniqueLine(line);
    EXPECT_EQ(form->AddUniqueLines(
                  {"/d/a", "/d/m", "/d/M", "/d/b", "/d/a", "/d/Z", "/d/0", "/d/zz", "/d/caf\xe9"}),
              7);
    // Lines equal but for case sort together, in the order they came; the bytes stay as given.
    EXPECT_EQ(form->Lines(), (std::vector<std::string>{"/d/0", "/d/A", "/d/a", "/d/b", "/d/caf\xe9",
                                                       "/d/m", "/d/M", "/d/z", "/d/Z", "/d/zz"}));
    // Selection() shows converted text, while Lines() keeps the bytes as given.
    EXPECT_EQ(Selection()[4], QStringLiteral("/d/café"));
    // Both lines are already there byte for byte, so none is added.
    EXPECT_EQ(form->AddUniqueLines({"/d/A", "/d/zz"}), 0);

    // Many lines over a list that holds some of them, against the one-by-one rule.
    form->ListBoxZip->clear();
    // The reference takes every line one at a time in the same order the dialog sees them, first
    // singly and then as one batch.
    OneByOneList reference;
    std::vector<std::string> first, second;
    const char* const stems[] = {"a", "A", "b", "\xc3\xa9t\xc3\xa9", "\xc3\x89T\xc3\x89", "z",
                                 "Z", "_", "1"};
    // 900 lines from nine stems: every third goes to first (300 lines), the rest to second (600),
    // so stems repeat and collide in case and order.
    for (int i = 0; i < 900; ++i) {
        const std::string line = std::string("/d/") + stems[(i * 7) % 9] + stems[(i * 5) % 9] +
                                 "/" + stems[i % 9] + std::to_string(i % 37);
        (i % 3 == 0 ? first : second).push_back(line);
    }
    // The first 50 lines of first are appended to second, so the batch holds lines already in the
    // list.
    second.insert(second.end(), first.begin(), first.begin() + 50);
    for (const std::string& line : first) {
        form->AddUniqueLine(line);
        reference.Add(line);
    }
    for (const std::string& line : second)
        reference.Add(line);
    // second goes in as one AddUniqueLines call, which must place each line where the one-by-one
    // rule would.
    form->AddUniqueLines(second);
    EXPECT_EQ(form->Lines(), reference.Lines());
}

TEST_F(AddArchTest, AddingAWholeFolderIsOneInsertionInFileListOrder) {
    const std::string big = drive + "big/";
    // 300 files named F or f by turns, plus a folder at every 25th number from 0 to 275, give 12
    // folders and 312 entries.
    for (int i = 0; i < 300; ++i) {
        const std::string n = std::to_string(i);
        tmp.write("drive/big/" + std::string(i % 2 ? "f" : "F") + n + ".txt", "x");
        if (i % 25 == 0)
            fs::create_directories(big + "dossier" + n);
    }
    // A dialog made after the folder, so that its tree knows it.
    form = std::make_unique<TFormAddArch>(exe.path());
    form->dirtree1->Loaded();
    form->dirtree1->SetDirectory(big);
    ASSERT_EQ(form->ListView1->count(), 312);
    form->EditMask->setText("*.doc");
    std::vector<std::string> candidates;
    for (int i = 0; i < form->ListView1->count(); ++i) {
        const std::string name = form->ListView1->item(i)->text().toStdString();
        candidates.push_back(big + name + (name.rfind("dossier", 0) == 0 ? "/*.doc" : ""));
    }
    int insertions = 0;
    // Counts rowsInserted signals from the list's model, so the number of insertion batches can be
    // checked.
    QObject::connect(form->ListBoxZip->model(), &QAbstractItemModel::rowsInserted,
                     [&] { ++insertions; });

    // A part of the entries, then the whole folder: what is there already is not repeated.
    OneByOneList reference;
    form->ListView1->clearSelection();
    // Every third entry is selected; one Add must insert them all in a single batch.
    for (int i = 0; i < form->ListView1->count(); i += 3) {
        form->ListView1->item(i)->setSelected(true);
        reference.Add(candidates[static_cast<std::size_t>(i)]);
    }
    form->ButtonAddClick();
    EXPECT_EQ(insertions, 1);
    EXPECT_EQ(form->Lines(), reference.Lines());
    for (const std::string& c : candidates)
        reference.Add(c);
    // Add all brings the remaining entries, and the result holds one line per candidate, none
    // repeated.
    form->ButtonAddAllClick();
    EXPECT_EQ(form->Lines(), reference.Lines());
    EXPECT_EQ(form->Lines().size(), candidates.size());

    // A drop of the file list's selection adds nothing more, and inserts nothing.
    insertions = 0;
    form->ListBoxZipDragDrop(form->ListView1);
    EXPECT_EQ(form->Lines(), reference.Lines());
    EXPECT_EQ(insertions, 0);
    EXPECT_GT(form->HorizontalExtent(), 20);
}

TEST_F(AddArchTest, ScrollRangeIsTheWidestLineThroughAddsAndRemovals) {
    // The expected range is the widest shown line in the list's current font, plus 20.
    const auto widest = [this] {
        const QFontMetrics metrics(form->ListBoxZip->font());
        int w = 0;
        for (const QString& line : Selection())
            w = std::max(w, metrics.horizontalAdvance(line));
        return w + 20;
    };
    const std::string wide = "/" + std::string(120, 'W');
    form->AddUniqueLines({"/a", wide, "/iii"});
    form->UpdateHorizontalExtent();
    EXPECT_EQ(form->HorizontalExtent(), widest());

    // The widest line removed: the range shrinks to the next one.
    select(*form->ListBoxZip, {QString::fromStdString(wide)});
    // Removal asks first; the Yes answer lets it go ahead.
    messages.Answer(platform::ModalResult::Yes);
    form->ButtonDellClick();
    EXPECT_EQ(Selection(), (QStringList{"/a", "/iii"}));
    EXPECT_EQ(form->HorizontalExtent(), widest());

    // Lines put in by every road, the list emptied behind the dialog's back in between.
    form->AddUniqueLine("/mm");
    form->UpdateHorizontalExtent();
    EXPECT_EQ(form->HorizontalExtent(), widest());
    // Clearing the widget directly bypasses the dialog, so the adds that follow must still give
    // the widest of what is really there.
    form->ListBoxZip->clear();
    form->AddUniqueLines({"/b", "/cc"});
    form->UpdateHorizontalExtent();
    EXPECT_EQ(form->HorizontalExtent(), widest());
    QFont larger = form->ListBoxZip->font();
    larger.setPointSize(larger.pointSize() + 6);
    form->ListBoxZip->setFont(larger);
    // After the font grows, FormResize must measure the lines again in the larger font.
    form->FormResize();
    EXPECT_EQ(form->HorizontalExtent(), widest());
}

TEST_F(AddArchTest, OnlyTheTreeAndTheFileListMayDropAndTheTreeAddsItsFolder) {
    // The tree and the file list are accepted as drag sources; the selection list itself and a
    // null source are refused.
    EXPECT_TRUE(form->ListBoxZipDragOver(form->dirtree1));
    EXPECT_TRUE(form->ListBoxZipDragOver(form->ListView1));
    EXPECT_FALSE(form->ListBoxZipDragOver(form->ListBoxZip));
    EXPECT_FALSE(form->ListBoxZipDragOver(nullptr));

    form->EditMask->clear();
    // A tree drop adds the tree's current folder with the mask, an empty mask giving *.*; the drop
    // from ListBoxZip itself adds nothing.
    form->ListBoxZipDragDrop(form->dirtree1);
    form->EditMask->setText("*.txt");
    form->ListBoxZipDragDrop(form->dirtree1);
    form->ListBoxZipDragDrop(form->ListBoxZip);
    EXPECT_EQ(Selection(), (QStringList{QString::fromStdString(docs + "*.*"),
                                        QString::fromStdString(docs + "*.txt")}));

    // No folder selected: nothing to add.
    form->ListBoxZip->clear();
    // With no current item the tree reports "?" as its directory; a drop then adds nothing, and
    // the file list is empty.
    form->dirtree1->setCurrentItem(nullptr);
    ASSERT_EQ(form->dirtree1->GetDirectory(), "?");
    form->ListBoxZipDragDrop(form->dirtree1);
    EXPECT_TRUE(Selection().isEmpty());
    EXPECT_TRUE(texts(*form->ListView1).isEmpty());
}

TEST_F(AddArchTest, ButtonsWithNothingToActOnDoNothing) {
    // With no selection, an empty list and an empty Zeta folder, no button may add a line or open
    // a message box.
    form->ListView1->clearSelection();
    form->ButtonAddClick();
    form->ButtonDellClick();
    form->ButtonDellAllClick();
    form->dirtree1->SetDirectory(docs + "Zeta/");
    form->ButtonAddAllClick();
    EXPECT_TRUE(Selection().isEmpty());
    EXPECT_TRUE(messages.Boxes().empty());
}

TEST_F(AddArchTest, RemovingAsksFirstAndCancelKeepsTheList) {
    for (const char* line : {"/a", "/b", "/c", "/d"})
        form->AddUniqueLine(line);
    select(*form->ListBoxZip, {"/b", "/d"});

    // Cancel keeps all four lines; Yes removes only the selected /b and /d.
    messages.Answer(platform::ModalResult::Cancel);
    form->ButtonDellClick();
    EXPECT_EQ(Selection().size(), 4);
    messages.Answer(platform::ModalResult::Yes);
    form->ButtonDellClick();
    EXPECT_EQ(Selection(), (QStringList{"/a", "/c"}));

    messages.Answer(platform::ModalResult::Cancel);
    form->ButtonDellAllClick();
    EXPECT_EQ(Selection().size(), 2);
    messages.Answer(platform::ModalResult::Yes);
    form->ButtonDellAllClick();
    EXPECT_TRUE(Selection().isEmpty());

    // Each press asks once, for Cancel and Yes alike, so each button leaves two boxes.
    EXPECT_EQ(BoxTexts(), (std::vector<std::string>{"Supprimer le(s) fichier(s) sélectionné(s) ?",
                                                    "Supprimer le(s) fichier(s) sélectionné(s) ?",
                                                    "Supprimer tous les fichiers ?",
                                                    "Supprimer tous les fichiers ?"}));
    for (const auto& box : messages.Boxes()) {
        // Each removal box is a confirmation with Yes and Cancel.
        EXPECT_EQ(box.type, platform::MsgType::Confirmation);
        EXPECT_EQ(box.buttons, unsigned(platform::mbYes | platform::mbCancel));
    }
}

TEST_F(AddArchTest, OpeningAListReplacesTheListAndKeepsEveryLine) {
    // Without a Script folder the dialogs start in the program folder.
    form->AddUniqueLine("/old");
    // A cancelled file dialog leaves the list as it was.
    files.Answer(std::nullopt);
    form->ButtonLoadListClick();
    EXPECT_EQ(Selection(), QStringList{"/old"});
    EXPECT_EQ(files.Requests().back().initialDir, exe.path());

    // The file mixes CRLF, LF and lone CR endings, an empty line, a repeated /b and a last line
    // with no ending; each piece becomes a line, repeats included, sorted ignoring case with /a
    // before /A as they arrived.
    const std::string list = exe.write("Script/liste.wnx", "/b\r\n/a\n\n/b\r/A\r\ncaf\xe9");
    files.Answer(list);
    form->ButtonLoadListClick();
    EXPECT_EQ(Selection(), (QStringList{"", "/a", "/A", "/b", "/b", QStringLiteral("café")}));
    const auto& request = files.Requests().back();
    EXPECT_EQ(request.kind, platform::ui::FileDialogRequest::Kind::Open);
    EXPECT_EQ(request.title, "Ouvrir une sélection");
    EXPECT_FALSE(request.mustExist);
    EXPECT_EQ(request.filter, "Fichiers sélection (*.wnx)");
    EXPECT_EQ(request.defaultExt, "wnx");
    // The Script folder now exists, so the dialog starts there.
    EXPECT_EQ(request.initialDir, exe.path() + "Script/");
    EXPECT_TRUE(request.fileName.empty());
    // The bytes come back as they were read.
    EXPECT_EQ(form->Lines().back(), "caf\xe9");

    // A file that cannot be read: the list is emptied all the same.
    const std::string missing = exe.path() + "Script/absent.wnx";
    // A missing file still empties the list, and an error box names it.
    files.Answer(missing);
    form->ButtonLoadListClick();
    EXPECT_TRUE(Selection().isEmpty());
    EXPECT_EQ(errors,
              QStringList{QString::fromStdString("Impossible d'ouvrir le fichier " + missing)});
}

TEST_F(AddArchTest, SavingWritesCrLfAfterEveryLineAndAsksBeforeReplacing) {
    fs::create_directories(exe.path() + "Script");
    const std::string target = exe.path() + "Script/sel.wnx";

    // An empty list writes an empty file.
    files.Answer(target);
    form->ButtonSaveListClick();
    EXPECT_TRUE(fs::exists(target));
    EXPECT_EQ(ReadWholeFile(target), "");
    EXPECT_EQ(files.Requests().back().kind, platform::ui::FileDialogRequest::Kind::Save);
    EXPECT_EQ(files.Requests().back().title, "Sauver une sélection");
    EXPECT_EQ(files.Requests().back().initialDir, exe.path() + "Script/");
    // The file did not exist yet, so no replace question was asked.
    EXPECT_TRUE(messages.Boxes().empty());

    form->AddUniqueLine("/b");
    form->AddUniqueLine("/a/*.*");
    files.Answer(target);
    // The file now exists; answering No to the replace question leaves it empty.
    messages.Answer(platform::ModalResult::No);
    form->ButtonSaveListClick();
    EXPECT_EQ(ReadWholeFile(target), "");

    files.Answer(target);
    messages.Answer(platform::ModalResult::Yes);
    form->ButtonSaveListClick();
    EXPECT_EQ(ReadWholeFile(target), "/a/*.*\r\n/b\r\n");
    ASSERT_EQ(messages.Boxes().size(), 2u);
    // The question embeds the full path and a lone CR between its two sentences.
    EXPECT_EQ(messages.Boxes()[0].text,
              "Le fichier < " + target + " > existe déjà !\rremplacer le fichier existant ?");
    EXPECT_EQ(messages.Boxes()[0].type, platform::MsgType::Confirmation);
    EXPECT_EQ(messages.Boxes()[0].buttons, unsigned(platform::mbYes | platform::mbNo));

    // A cancelled save dialog raises no error; errors below holds only the create failure.
    files.Answer(std::nullopt);
    form->ButtonSaveListClick();

    // A folder that is not there: the create error, the list unchanged.
    const std::string nowhere = exe.path() + "absent/sel.wnx";
    // The folder does not exist, so no replace question comes; the create error is reported and
    // the list is kept.
    files.Answer(nowhere);
    form->ButtonSaveListClick();
    EXPECT_EQ(errors,
              QStringList{QString::fromStdString("Impossible de créer le fichier " + nowhere)});
    EXPECT_EQ(Selection(), (QStringList{"/a/*.*", "/b"}));
}

TEST_F(AddArchTest, PopupEnablesWhatHasSomethingToActOn) {
    // Runs the popup handler, then reads the enabled state of its five items in a fixed order.
    auto enabled = [&] {
        form->PopupListBoxZipPopup();
        return std::vector<bool>{form->Supprimer1->isEnabled(), form->Supprimertout1->isEnabled(),
                                 form->Ouvrirunscript1->isEnabled(),
                                 form->Sauverlescript1->isEnabled(),
                                 form->SupprimerdSelections1->isEnabled()};
    };
    // On an empty list only the third and fifth items are on; a line enables the second and
    // fourth; selecting it enables the first.
    EXPECT_EQ(enabled(), (std::vector<bool>{false, false, true, false, true}));
    form->AddUniqueLine("/a");
    EXPECT_EQ(enabled(), (std::vector<bool>{false, true, true, true, true}));
    form->ListBoxZip->item(0)->setSelected(true);
    EXPECT_EQ(enabled(), (std::vector<bool>{true, true, true, true, true}));
}

TEST_F(AddArchTest, SizeLimitsAndCentredButtons) {
    form->show();
    form->resize(600, 440);
    const struct {
        int height;
        bool accepted;
    } drags[] = {{155, false}, {156, true}, {339, true}, {340, false}};
    for (const auto& d : drags)
        EXPECT_EQ(form->Splitter2CanResize(d.height), d.accepted) << d.height;

    // The splitter itself keeps the lower area within those limits.
    form->Splitter2->setSizes({400, 10});
    EXPECT_GE(form->PanelAdd->height(), TFormAddArch::MinLowerHeight);
    form->Splitter2->setSizes({10, 400});
    EXPECT_LT(form->PanelAdd->height(), form->height() - 100);

    // A resize below the minimum is held at MinWidth and MinHeight.
    form->resize(100, 100);
    EXPECT_GE(form->width(), TFormAddArch::MinWidth);
    EXPECT_GE(form->height(), TFormAddArch::MinHeight);

    form->PanelButtom->resize(600, 33);
    form->PanelButtomResize();
    // Cancel is centred: 600 / 2 - 75 / 2 = 300 - 37 = 263; OK sits 83 to its left at 180 and Help
    // 83 to its right at 346.
    EXPECT_EQ(form->ButtonCancel->x(), 600 / 2 - 75 / 2);
    EXPECT_EQ(form->ButtonOk->x(), form->ButtonCancel->x() - 83);
    EXPECT_EQ(form->ButtonHelp->x(), form->ButtonCancel->x() + 83);
}

TEST_F(AddArchTest, TheSixButtonsTakeTheFocusWithTabInTheirOrderAndPressOnSpace) {
    form->show();
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    const QString apple = QString::fromStdString(docs + "apple.txt");
    const struct {
        QPushButton* button;
        QString caption;
        std::function<void()> before;
        std::function<void()> check;
    } steps[] = {
        {form->ButtonAdd, "Ajouter", [&] { select(*form->ListView1, {"apple.txt"}); },
         [&] { EXPECT_EQ(Selection(), QStringList{apple}); }},
        {form->ButtonAddAll, "Ajouter tout", [] {},
         [&] { EXPECT_EQ(Selection().size(), form->ListView1->count()); }},
        {form->ButtonDell, "Supprimer",
         [&] {
             select(*form->ListBoxZip, {apple});
             messages.Answer(platform::ModalResult::Yes);
         },
         [&] { EXPECT_FALSE(Selection().contains(apple)); }},
        {form->ButtonDellAll, "Supprimer tout",
         [&] { messages.Answer(platform::ModalResult::Yes); },
         [&] { EXPECT_TRUE(Selection().isEmpty()); }},
        {form->ButtonLoadList, "Ouvrir un script", [&] { files.Answer(std::nullopt); },
         [&] {
             ASSERT_EQ(files.Requests().size(), 1u);
             EXPECT_EQ(files.Requests().back().kind, platform::ui::FileDialogRequest::Kind::Open);
         }},
        {form->ButtonSaveList, "Sauver le script", [&] { files.Answer(std::nullopt); },
         [&] {
             ASSERT_EQ(files.Requests().size(), 2u);
             EXPECT_EQ(files.Requests().back().kind, platform::ui::FileDialogRequest::Kind::Save);
         }},
    };
    // Focus starts on the selection list; each Tab must reach the next button in caption order,
    // then the mask field after the sixth.
    form->ListBoxZip->setFocus();
    ASSERT_TRUE(form->ListBoxZip->hasFocus());
    for (const auto& step : steps) {
        SCOPED_TRACE(step.caption.toStdString());
        EXPECT_EQ(step.button->text(), step.caption);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        ASSERT_EQ(QApplication::focusWidget(), step.button);
        step.before();
        // Pressing Space must show the button down and releasing it must click, so check sees that
        // click's effect.
        QTest::keyPress(step.button, Qt::Key_Space);
        EXPECT_TRUE(step.button->isDown());
        QTest::keyRelease(step.button, Qt::Key_Space);
        EXPECT_FALSE(step.button->isDown());
        step.check();
    }
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), form->EditMask);
    // Only the two removal steps opened message boxes.
    EXPECT_EQ(BoxTexts(), (std::vector<std::string>{"Supprimer le(s) fichier(s) sélectionné(s) ?",
                                                    "Supprimer tous les fichiers ?"}));
}

// --- the add command ---

class AddCommandTest : public AddArchTest {
protected:
    // One recording host per test, passed to each AddFileExecute call.
    RecordingHost rhost;
    // Runs the command, acting on the dialog once it is up.
    void Run(const std::function<void()>& inDialog, const AddSelectionLines& addLines) {
        // The handler is set before the command starts, so it is in place when the dialog goes
        // modal.
        platform::ui::ActOnNextModal([&](QWidget*) { inDialog(); });
        AddFileExecute(rhost, *form, addLines);
    }
};

TEST_F(AddCommandTest, ConfirmHandsTheLinesInListOrderOnAFreshListWithTheLastMask) {
    // The archive lies in photos, and the dialog is expected to open on that folder.
    rhost.session.SetArchiveFile(docs + "photos/sauvegarde.qmz");
    // A line added before the command is gone by the time the dialog shows, while the mask typed
    // before it stays.
    form->AddUniqueLine("/from/before");
    form->EditMask->setText("*.doc");
    std::vector<std::string> got;
    QStringList atShow;
    QString maskAtShow;
    Run(
        [&] {
            atShow = Selection();
            maskAtShow = form->EditMask->text();
            EXPECT_EQ(form->CurrentFolder(), docs + "photos/");
            form->AddUniqueLine("/z");
            form->AddUniqueLine("/B");
            form->AddUniqueLine("/a");
            form->ButtonOk->click();
        },
        [&](const std::vector<std::string>& lines) {
            // While the lines are handed over, the wait window is up and the cursor busy.
            EXPECT_TRUE(rhost.waitShown);
            EXPECT_TRUE(rhost.busy);
            got = lines;
        });
    EXPECT_TRUE(atShow.isEmpty());
    EXPECT_EQ(maskAtShow, "*.doc");
    // Lines arrive in list order, which sorts ignoring case: /a, /B, /z.
    EXPECT_EQ(got, (std::vector<std::string>{"/a", "/B", "/z"}));
    EXPECT_EQ(rhost.waitLabels, std::vector<std::string>{"Ajout de fichiers."});
    EXPECT_FALSE(rhost.waitShown);
    EXPECT_FALSE(rhost.busy);
    // A confirmed add sets the session's list-changed flag.
    EXPECT_TRUE(rhost.session.ListChanged());
}

TEST_F(AddCommandTest, EmptyConfirmCancelAndNoArchiveAddNothing) {
    bool called = false;
    auto never = [&](const std::vector<std::string>&) { called = true; };

    // No archive named: no dialog at all.
    AddFileExecute(rhost, *form, never);
    EXPECT_FALSE(form->isVisible());

    rhost.session.SetArchiveFile(docs + "a.qmz");
    // Confirming an empty list shows one Custom box with only OK and hands nothing over.
    Run([&] { form->ButtonOk->click(); }, never);
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Aucun fichiers à ajouter"});
    EXPECT_EQ(messages.Boxes()[0].type, platform::MsgType::Custom);
    EXPECT_EQ(messages.Boxes()[0].buttons, unsigned(platform::mbOK));

    // Cancel discards the line added in the dialog.
    Run(
        [&] {
            form->AddUniqueLine("/a");
            form->ButtonCancel->click();
        },
        never);

    EXPECT_FALSE(called);
    EXPECT_FALSE(rhost.session.ListChanged());
    EXPECT_TRUE(rhost.waitLabels.empty());
}

TEST_F(AddCommandTest, AFailingAddStillCleansUpAndLeavesTheListChangedFlag) {
    rhost.session.SetArchiveFile(docs + "a.qmz");
    // The exception from the add callback passes out of AddFileExecute, yet the wait window is
    // closed, the busy cursor is off and the list-changed flag stays false.
    EXPECT_THROW(Run(
                     [&] {
                         form->AddUniqueLine("/a");
                         form->ButtonOk->click();
                     },
                     [](const std::vector<std::string>&) { throw std::runtime_error("boom"); }),
                 std::runtime_error);
    EXPECT_FALSE(rhost.waitShown);
    EXPECT_FALSE(rhost.busy);
    EXPECT_FALSE(rhost.session.ListChanged());
}
