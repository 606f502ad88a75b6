#include "MainFixture.h"

#include "archiver/ActionList.h"
#include "archiver/Restaure.h"
#include "platform/ui/ModalDriver.h"

#include <QKeySequence>
#include <QLineEdit>
#include <QMenuBar>
#include <QTreeView>

namespace {

class Menus : public MainFixture {
protected:
    // An existing archive with two members, named and loaded by hand (no engine call).
    void OpenArchiveWithRows(int rows = 2) {
        const std::string path = work.write("a.qmz", "x");
        Window().SetArchiveFile(path);
        for (int i = 0; i < rows; ++i)
            AddRow(Window().Listing(), work.path(), "f" + std::to_string(i), "10", "102");
    }

    std::map<std::string, bool> Enabled(const char* menu,
                                        std::initializer_list<const char*> commands) {
        std::map<std::string, bool> out;
        for (const char* c : commands) {
            QAction* e = Entry(menu, c);
            EXPECT_NE(e, nullptr) << menu << " " << c;
            out[c] = e && e->isEnabled();
        }
        return out;
    }

    void Show() { ASSERT_TRUE(ShowActive(Window())); }

    void Press(QWidget* target, QKeySequence key) {
        target->setFocus();
        QApplication::processEvents();
        const QKeyCombination k = key[0];
        KeyClick(target, k.key(), k.keyboardModifiers());
    }
};

} // namespace

TEST_F(Menus, CommandTableHoldsEveryCommandWithItsCaptionShortcutAndCategory) {
    Window();
    TActionList* list = Window().ActionList1;
    ASSERT_EQ(list->Actions().size(), static_cast<qsizetype>(kActionDefs.size()));
    for (std::size_t i = 0; i < kActionDefs.size(); ++i) {
        const TActionDef& d = kActionDefs[i];
        QAction* a = list->Actions()[static_cast<qsizetype>(i)];
        EXPECT_EQ(a->objectName().toStdString(), d.Name);
        EXPECT_EQ(a->text().toStdString(), d.Caption);
        EXPECT_EQ(a->shortcut(), QKeySequence(QString::fromUtf8(d.Shortcut)));
        EXPECT_EQ(a->property("category").toString().toStdString(), d.Category);
        EXPECT_TRUE(a->isEnabled()) << d.Name;
    }
    EXPECT_EQ(Window().Command("SaveAs_Arch")->shortcut(), QKeySequence("Ctrl+S"));
    EXPECT_EQ(Window().Command("CloseAppli")->shortcut(), QKeySequence("Alt+X"));
    EXPECT_EQ(Window().Command("Archiver")->toolTip(), QString::fromUtf8("Démarrer l'archivage"));

    // Entries show their command's caption and shortcut.
    QAction* entry = Entry("Fichier1", "New_Arch");
    EXPECT_EQ(entry->text(), "Nouvelle archive");
    EXPECT_EQ(entry->shortcut(), QKeySequence("Ctrl+N"));
    QStringList tops;
    for (QAction* a : Window().menuBar()->actions())
        tops << a->text();
    EXPECT_EQ(tops, QStringList({"&Fichier", "&Edition", "&Action", "Scripts", "Outils", "?"}));
}

TEST_F(Menus, FichierEnablingByArchiveState) {
    const std::initializer_list<const char*> all = {"New_Arch",      "Open_Arch",  "SaveAs_Arch",
                                                    "Move_Arch",     "Close_Arch", "Dell_Arch",
                                                    "SaveText_Arch", "Print_Arch", "CloseAppli"};
    using M = std::map<std::string, bool>;

    Window().Fichier1Click();
    EXPECT_EQ(Enabled("Fichier1", all), (M{{"New_Arch", true},
                                           {"Open_Arch", true},
                                           {"SaveAs_Arch", false},
                                           {"Move_Arch", false},
                                           {"Close_Arch", false},
                                           {"Dell_Arch", false},
                                           {"SaveText_Arch", false},
                                           {"Print_Arch", false},
                                           {"CloseAppli", true}}))
        << "no archive named";

    // Named, not written yet: only closing makes sense.
    Window().SetArchiveFile(work / "new.qmz");
    AddRow(Window().Listing(), "/d/", "a", "1");
    Window().Fichier1Click();
    EXPECT_EQ(Enabled("Fichier1", all), (M{{"New_Arch", true},
                                           {"Open_Arch", true},
                                           {"SaveAs_Arch", false},
                                           {"Move_Arch", false},
                                           {"Close_Arch", true},
                                           {"Dell_Arch", false},
                                           {"SaveText_Arch", true},
                                           {"Print_Arch", true},
                                           {"CloseAppli", true}}))
        << "new archive";

    work.write("new.qmz", "x");
    Window().Fichier1Click();
    for (const char* c : {"SaveAs_Arch", "Move_Arch", "Dell_Arch"})
        EXPECT_TRUE(Entry("Fichier1", c)->isEnabled()) << c;
}

TEST_F(Menus, TwoSelectedRowsDisableTheOneRowCommandsByMenu) {
    OpenArchiveWithRows(3);
    Window().Listing().Row(0).SetSelected(true);
    Window().Listing().Row(2).SetSelected(true);

    Window().Edition1Click();
    EXPECT_FALSE(Entry("Edition1", "CopyPath")->isEnabled());
    EXPECT_TRUE(Entry("Edition1", "SelectNone_Arch")->isEnabled());
    EXPECT_TRUE(Entry("Edition1", "SearchFile_Arch")->isEnabled());

    Window().PopupArchPopup();
    EXPECT_FALSE(Entry("PopupArch", "CopyPath")->isEnabled());

    Window().Action1Click();
    EXPECT_FALSE(Entry("Action1", "Voir_FichierArch")->isEnabled());
    EXPECT_TRUE(Entry("PopupArch", "Voir_FichierArch")->isEnabled())
        << "the popup entry keeps its own flag";
    EXPECT_TRUE(Window().Command("Voir_FichierArch")->isEnabled());
    EXPECT_TRUE(Entry("Action1", "Restaure")->isEnabled());
    EXPECT_EQ(Window().StatusPanelText(1).toStdString(), " 2 sélectionné(s) 0,02 Ko")
        << "the Action menu refreshes the summary";

    // An empty listing: the per-entry rules of both menus.
    Window().Listing().Clear();
    Window().Edition1Click();
    EXPECT_FALSE(Entry("Edition1", "SearchFile_Arch")->isEnabled());
    EXPECT_TRUE(Entry("PopupArch", "SearchFile_Arch")->isEnabled());
    EXPECT_FALSE(Entry("Edition1", "SelectAll_Arch")->isEnabled());
    Window().Action1Click();
    EXPECT_FALSE(Entry("Action1", "DellFile_Arch")->isEnabled());
    EXPECT_TRUE(Entry("PopupArch", "DellFile_Arch")->isEnabled());
    EXPECT_FALSE(Entry("Action1", "Restaure")->isEnabled());
}

TEST_F(Menus, SortEntriesAreCheckedBySortColumn) {
    Window().SortColumn = 2;
    Window().Edition1Click();
    Window().PopupArchPopup();
    for (const char* menu : {"Edition1", "PopupArch"}) {
        QMenu* m = Window().TopMenu(menu);
        auto* byName = m->findChild<QAction*>(menu[0] == 'E' ? "Nom1" : "Nom2");
        auto* byFolder = m->findChild<QAction*>(menu[0] == 'E' ? "Dossier1" : "Dossier2");
        ASSERT_TRUE(byName && byFolder) << menu;
        EXPECT_FALSE(byName->isChecked());
        EXPECT_TRUE(byFolder->isChecked());
    }
}

TEST_F(Menus, F7FollowsTheMenuThatCarriesItByFocus) {
    OpenArchiveWithRows(2);
    Window().Listing().SelectAll();
    Show();
    TriggerCount preview(Window().Command("Voir_FichierArch"));

    Press(Window().ListViewFile, QKeySequence(Qt::Key_F7));
    EXPECT_EQ(preview.count, 1) << "the popup entry is enabled with two rows";

    Press(Window().EditComment, QKeySequence(Qt::Key_F7));
    EXPECT_EQ(preview.count, 1) << "the Action menu entry wants one row";

    Window().Listing().Row(1).SetSelected(false);
    Press(Window().EditComment, QKeySequence(Qt::Key_F7));
    EXPECT_EQ(preview.count, 2);
}

TEST_F(Menus, F2WithNoArchiveDoesNothingWhateverHasTheFocus) {
    Show();
    TriggerCount add(Window().Command("AddFile"));
    Press(Window().ListViewFile, QKeySequence(Qt::Key_F2));
    Press(Window().EditComment, QKeySequence(Qt::Key_F2));
    EXPECT_EQ(add.count, 0);

    // The popup's rule left the command disabled: the Action menu's entry alone cannot
    // bring it back, the popup's rule can once an archive is named.
    Window().SetArchiveFile(work / "new.qmz");
    Press(Window().EditComment, QKeySequence(Qt::Key_F2));
    EXPECT_EQ(add.count, 0);
    // The add dialog opens each time: leave it.
    const auto leave = [](QWidget* modal) { static_cast<QDialog*>(modal)->reject(); };
    platform::ui::ActOnNextModal(leave);
    Press(Window().ListViewFile, QKeySequence(Qt::Key_F2));
    EXPECT_EQ(add.count, 1);
    platform::ui::ActOnNextModal(leave);
    Press(Window().EditComment, QKeySequence(Qt::Key_F2));
    EXPECT_EQ(add.count, 2);
}

TEST_F(Menus, F5AfterNewDoesNothingAndRunsOnceALoadedArchiveHasRows) {
    Show();
    TriggerCount restore(Window().Command("Restaure"));
    dialogs.Answer(work / "fresh.qmz");
    Window().New_ArchExecute();
    Press(Window().ListViewFile, QKeySequence(Qt::Key_F5));
    Press(Window().EditComment, QKeySequence(Qt::Key_F5));
    EXPECT_EQ(restore.count, 0);

    OpenArchiveWithRows(1);
    // The restore dialog opens: leave it.
    platform::ui::ActOnNextModal([](QWidget* modal) { static_cast<QDialog*>(modal)->reject(); });
    Press(Window().ListViewFile, QKeySequence(Qt::Key_F5));
    EXPECT_EQ(restore.count, 1);
}

TEST_F(Menus, ShortcutsOfTheMainMenuRunItsOpenHandlerFirst) {
    Show();
    // Ctrl+S comes from the Fichier menu, whose open handler disables Save as without an
    // archive file, even though the command was enabled before the key.
    TriggerCount saveAs(Window().Command("SaveAs_Arch"));
    ASSERT_TRUE(Window().Command("SaveAs_Arch")->isEnabled());
    Press(Window().EditComment, QKeySequence("Ctrl+S"));
    EXPECT_EQ(saveAs.count, 0);
    EXPECT_FALSE(Window().Command("SaveAs_Arch")->isEnabled());

    // Ctrl+A in the comment field still reaches the listing's command.
    AddRow(Window().Listing(), "/d/", "a", "1");
    Press(Window().EditComment, QKeySequence("Ctrl+A"));
    EXPECT_EQ(Window().Listing().SelCount(), 1);
    EXPECT_TRUE(boxes.Boxes().empty());
}
