/*
 * Tests of the archiver main window's command table, its menus, the rules that enable each menu
 * entry, and how keys reach commands depending on which widget has focus. The Menus fixture adds
 * helpers to MainFixture: it loads an archive by hand, reads enabled flags by command name,
 * renders a menu as text and sends a key to a focused widget. Entry flags are set by the menu open
 * handlers (Fichier1Click, Edition1Click, PopupArchPopup, Action1Click), so tests call those
 * handlers before reading entries. Key tests show the window, count triggers with TriggerCount and
 * queue a modal-dismissing callback before any press that opens a dialog.
 */
#include "MainFixture.h"

#include "archiver/dialogs/Restaure.h"
#include "archiver/window/ActionList.h"
#include "platform/ui/ModalDriver.h"

#include <QDialog>
#include <QKeySequence>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QTreeView>

#include <iterator>
#include <memory>

namespace {

class Menus : public MainFixture {
protected:
    // An existing archive with two members, named and loaded by hand (no engine call).
    void OpenArchiveWithRows(int rows = 2) {
        // Writing the file first means the archive exists on disk, which the entries under the E
        // and EandR rules check. The "x" content is never read, because the rows are added
        // directly to the listing.
        const std::string path = work.write("a.qmz", "x");
        // Rows are named f0, f1 and so on. The two numeric arguments are passed through unchanged
        // to AddRow.
        Window().SetArchiveFile(path);
        for (int i = 0; i < rows; ++i)
            AddRow(Window().Listing(), work.path(), "f" + std::to_string(i), 10, 102);
    }

    // By the commands' names.
    std::map<std::string, bool> Enabled(MenuId menu, std::initializer_list<CommandId> commands) {
        // The map is keyed by object name so that a mismatch against a literal map shows every
        // differing entry by readable name in one failure.
        std::map<std::string, bool> out;
        for (const CommandId c : commands) {
            const std::string name = Window().Command(c).objectName().toStdString();
            QAction* e = Entry(menu, c);
            // A missing entry adds a non-fatal failure and is recorded as disabled, so the other
            // commands are still checked.
            EXPECT_NE(e, nullptr) << Window().TopMenu(menu).objectName().toStdString() << " "
                                  << name;
            out[name] = e && e->isEnabled();
        }
        return out;
    }

    // A menu as it reads: "-" for a separator, "> title" for a submenu, else the caption and
    // the shortcut, if any, after a tab.
    static QStringList Layout(const QMenu& menu) {
        QStringList out;
        for (const QAction* a : menu.actions()) {
            // Separators are tested first and submenus second, so a submenu line never gets a
            // shortcut. PortableText renders keys as "Ctrl+N" or "F4" on every platform, which
            // matches the literals the tests compare against.
            if (a->isSeparator())
                out << QStringLiteral("-");
            else if (a->menu())
                out << QStringLiteral("> ") + a->text();
            else if (a->shortcut().isEmpty())
                out << a->text();
            else
                out << a->text() + QLatin1Char('\t') +
                           a->shortcut().toString(QKeySequence::PortableText);
        }
        return out;
    }

    // A fatal assertion inside a helper only returns from the helper, so a failed Show leaves the
    // calling test running.
    void Show() { ASSERT_TRUE(ShowActive(Window())); }

    void Press(QWidget* target, QKeySequence key) {
        // The focus change is flushed through the event loop before the key, so the key goes to
        // the target and not to whatever had focus before.
        target->setFocus();
        QApplication::processEvents();
        // Only the first chord of the sequence is sent. For example, QKeySequence("Ctrl+S")[0]
        // gives Key_S with ControlModifier.
        const QKeyCombination k = key[0];
        KeyClick(target, k.key(), k.keyboardModifiers());
    }
};

} // namespace

TEST_F(Menus, CommandTableHoldsEveryCommandWithItsCaptionShortcutAndCategory) {
    // The rows must be listed in the order ActionList1 stores its actions, because index i is
    // checked against stored[i].
    const struct {
        CommandId id;
        const char* name;
        const char* caption;
        const char* shortcut;
        const char* category;
        const char* hint;
    } expected[] = {
        {CommandId::New_Arch, "New_Arch", "Nouvelle archive", "Ctrl+N", "Fichier",
         "Créer une nouvelle archive"},
        {CommandId::Open_Arch, "Open_Arch", "Ouvrir une archive", "Ctrl+O", "Fichier",
         "Ouvrir une archive existante"},
        {CommandId::CloseAppli, "CloseAppli", "Quitter Vandrel", "Alt+X", "Fichier",
         "Quitter Vandrel"},
        {CommandId::Archiver, "Archiver", "Archiver", "F4", "Action", "Démarrer l'archivage"},
        {CommandId::Restaure, "Restaure", "Restaurer des fichiers", "F5", "Action",
         "Restaurer des fichiers"},
        {CommandId::SelfExtractor, "SelfExtractor", "Créer une archive auto-extractible", "F6",
         "Action", "Créer une archive auto-extractible"},
        {CommandId::AddFile, "AddFile", "Ajouter des fichiers", "F2", "Action",
         "Ajouter le(s) fichier(s)"},
        {CommandId::DellFile_Arch, "DellFile_Arch", "Supprimer des fichiers", "F3", "Action",
         "Supprimer le(s) fichier(s) sélectionné(s)"},
        {CommandId::Voir_FichierArch, "Voir_FichierArch", "Aperçu du fichier", "F7", "Action",
         "Aperçu du fichier"},
        {CommandId::SelectAll_Arch, "SelectAll_Arch", "Sélectionner tout", "Ctrl+A", "Edition", ""},
        {CommandId::SelectNone_Arch, "SelectNone_Arch", "Tout désélectionner", "", "Edition", ""},
        {CommandId::SaveText_Arch, "SaveText_Arch", "Enregistrer le contenu en texte", "",
         "Fichier", "Enregistrer le contenu de l'archive en texte"},
        {CommandId::SearchFile_Arch, "SearchFile_Arch", "Rechercher un fichier dans l'archive",
         "Ctrl+F", "Edition", "Rechercher un fichier dans l'archive"},
        {CommandId::Print_Arch, "Print_Arch", "Imprimer le contenu", "Ctrl+I", "Fichier", ""},
        {CommandId::InvertSelect, "InvertSelect", "Inverser la sélection", "", "Edition", ""},
        {CommandId::FileHelp, "FileHelp", "Aide", "F1", "Aide", ""},
        {CommandId::Option1, "Option1", "Options", "F9", "Outils", ""},
        {CommandId::AProposde, "AProposde", "A propos de...", "", "Outils", "Info sur l'auteur"},
        {CommandId::DellScript, "DellScript", "Supprimer des scripts", "F8", "Script", ""},
        {CommandId::Close_Arch, "Close_Arch", "Fermer l'archive", "", "Fichier", ""},
        {CommandId::SaveAs_Arch, "SaveAs_Arch", "Enregistrer l'archive sous...", "Ctrl+S",
         "Fichier", ""},
        {CommandId::Dell_Arch, "Dell_Arch", "Supprimer l'archive", "", "Fichier", ""},
        {CommandId::Move_Arch, "Move_Arch", "Déplacer l'archive", "", "Fichier", ""},
        {CommandId::ModiEnTete, "ModiEnTete", "Mettre à jour l'en-tête seulement", "", "Action",
         ""},
        {CommandId::CopyPath, "CopyPath", "Copier le chemin de ce fichier", "", "Edition", ""},
    };
    const QList<QAction*>& stored = Window().ActionList1->Actions();
    // ASSERT rather than EXPECT: if the counts differ, the loop below would index stored past its
    // end.
    ASSERT_EQ(stored.size(), static_cast<qsizetype>(std::size(expected)));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const auto& e = expected[i];
        const QAction& a = Window().Command(e.id);
        EXPECT_EQ(&a, stored[static_cast<qsizetype>(i)]) << e.name << ": stored order";
        EXPECT_EQ(a.objectName().toStdString(), e.name);
        EXPECT_EQ(a.text().toStdString(), e.caption) << e.name;
        // An empty shortcut string builds an empty QKeySequence, which is what commands without a
        // key hold.
        EXPECT_EQ(a.shortcut(), QKeySequence(QString::fromUtf8(e.shortcut))) << e.name;
        EXPECT_EQ(a.property("category").toString().toStdString(), e.category) << e.name;
        EXPECT_EQ(a.statusTip().toStdString(), e.hint) << e.name;
        // Before any menu is opened, every command is enabled. Only the open handlers turn
        // commands off.
        EXPECT_TRUE(a.isEnabled()) << e.name;
    }

    QStringList tops;
    for (QAction* a : Window().menuBar()->actions())
        tops << a->text();
    // Only the first three captions carry an & mnemonic.
    EXPECT_EQ(tops, QStringList({"&Fichier", "&Edition", "&Action", "Scripts", "Outils", "?"}));
}

TEST_F(Menus, MenusListTheirEntriesInOrderWithCaptionsAndShortcuts) {
    const struct {
        MenuId menu;
        const char* name;
        QStringList layout;
    } expected[] = {
        {MenuId::Fichier1,
         "Fichier1",
         {"Nouvelle archive\tCtrl+N", "Ouvrir une archive\tCtrl+O", "-",
          "Enregistrer l'archive sous...\tCtrl+S", "Déplacer l'archive", "Fermer l'archive",
          "Supprimer l'archive", "-", "Enregistrer le contenu en texte",
          "Imprimer le contenu\tCtrl+I", "-", "Quitter Vandrel\tAlt+X"}},
        {MenuId::Edition1,
         "Edition1",
         {"Sélectionner tout\tCtrl+A", "Tout désélectionner", "Inverser la sélection", "-",
          "> Trier par", "-", "Copier le chemin de ce fichier", "-",
          "Rechercher un fichier dans l'archive\tCtrl+F"}},
        {MenuId::Action1,
         "Action1",
         {"Ajouter des fichiers\tF2", "Supprimer des fichiers\tF3", "-", "Archiver\tF4",
          "Restaurer des fichiers\tF5", "Créer une archive auto-extractible\tF6",
          "Mettre à jour l'en-tête seulement", "-", "Aperçu du fichier\tF7"}},
        {MenuId::Scripts1, "Scripts1", {"Supprimer des scripts\tF8", "-", "Scripts disponibles :"}},
        {MenuId::Outils1, "Outils1", {"Options\tF9"}},
        {MenuId::Aide1, "Aide1", {"Aide\tF1", "-", "A propos de...", "-", "> Légende"}},
        {MenuId::PopupArch,
         "PopupArch",
         {"Sélectionner tout\tCtrl+A", "Tout désélectionner", "-", "> Trier par", "-",
          "Ajouter des fichiers\tF2", "Supprimer des fichiers\tF3", "-", "Archiver\tF4",
          "Restaurer des fichiers\tF5", "Créer une archive auto-extractible\tF6", "-",
          "Copier le chemin de ce fichier", "Rechercher un fichier dans l'archive\tCtrl+F",
          "Aperçu du fichier\tF7"}},
    };
    for (const auto& e : expected) {
        const QMenu& menu = Window().TopMenu(e.menu);
        EXPECT_EQ(menu.objectName().toStdString(), e.name);
        EXPECT_EQ(Layout(menu), e.layout) << e.name;
    }
    // Looking up the popup by its menu id returns the very QMenu the window exposes as PopupArch,
    // not a copy.
    EXPECT_EQ(&Window().TopMenu(MenuId::PopupArch), Window().PopupArch);
    // findChild searches recursively, so it finds the submenu under Edition1 by its object name.
    QMenu* sort = Window().TopMenu(MenuId::Edition1).findChild<QMenu*>("TrierPar1");
    ASSERT_NE(sort, nullptr);
    EXPECT_EQ(Layout(*sort), QStringList({"Nom", "Dossier"}));
}

TEST_F(Menus, FichierEnablingByArchiveState) {
    using enum CommandId;
    const std::initializer_list<CommandId> all = {New_Arch,      Open_Arch,  SaveAs_Arch,
                                                  Move_Arch,     Close_Arch, Dell_Arch,
                                                  SaveText_Arch, Print_Arch, CloseAppli};
    using M = std::map<std::string, bool>;

    // Flags are only recomputed when the menu opens, so every check is preceded by the open
    // handler. With no archive named, only New, Open and Quit remain enabled.
    Window().Fichier1Click();
    EXPECT_EQ(Enabled(MenuId::Fichier1, all), (M{{"New_Arch", true},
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
    // A single row is enough for the AandR rule, which switches on Save text and Print even though
    // the file does not exist yet.
    AddRow(Window().Listing(), "/d/", "a", 1);
    Window().Fichier1Click();
    EXPECT_EQ(Enabled(MenuId::Fichier1, all), (M{{"New_Arch", true},
                                                 {"Open_Arch", true},
                                                 {"SaveAs_Arch", false},
                                                 {"Move_Arch", false},
                                                 {"Close_Arch", true},
                                                 {"Dell_Arch", false},
                                                 {"SaveText_Arch", true},
                                                 {"Print_Arch", true},
                                                 {"CloseAppli", true}}))
        << "new archive";

    // Creating the file on disk and reopening the menu switches on the three entries that require
    // an existing file.
    work.write("new.qmz", "x");
    Window().Fichier1Click();
    for (const CommandId c : {SaveAs_Arch, Move_Arch, Dell_Arch})
        EXPECT_TRUE(Entry(MenuId::Fichier1, c)->isEnabled())
            << Window().Command(c).objectName().toStdString();
}

TEST_F(Menus, TwoSelectedRowsDisableTheOneRowCommandsByMenu) {
    OpenArchiveWithRows(3);
    // Rows 0 and 2 are selected, not next to each other: two selected rows in all, which fails the
    // one-row rule.
    Window().Listing().Row(0).SetSelected(true);
    Window().Listing().Row(2).SetSelected(true);

    Window().Edition1Click();
    // CopyPath requires exactly one selected row in both the Edition menu and the popup.
    EXPECT_FALSE(Entry(MenuId::Edition1, CommandId::CopyPath)->isEnabled());
    EXPECT_TRUE(Entry(MenuId::Edition1, CommandId::SelectNone_Arch)->isEnabled());
    EXPECT_TRUE(Entry(MenuId::Edition1, CommandId::SearchFile_Arch)->isEnabled());

    Window().PopupArchPopup();
    EXPECT_FALSE(Entry(MenuId::PopupArch, CommandId::CopyPath)->isEnabled());

    Window().Action1Click();
    EXPECT_FALSE(Entry(MenuId::Action1, CommandId::Voir_FichierArch)->isEnabled());
    // Each menu holds its own entry for the same command, so disabling the Action menu's F7 entry
    // leaves the popup's entry enabled.
    EXPECT_TRUE(Entry(MenuId::PopupArch, CommandId::Voir_FichierArch)->isEnabled())
        << "the popup entry keeps its own flag";
    // The command itself stays enabled. Only the Action menu's entry carries the one-row
    // restriction.
    EXPECT_TRUE(Window().Command(CommandId::Voir_FichierArch).isEnabled());
    EXPECT_TRUE(Entry(MenuId::Action1, CommandId::Restaure)->isEnabled());
    // The summary in status panel 1 is rebuilt when the Action menu opens. This expected text is
    // for the two selected rows.
    EXPECT_EQ(Window().StatusPanelText(1).toStdString(), " 2 sélectionné(s) 0,02 Ko")
        << "the Action menu refreshes the summary";

    // An empty listing: the per-entry rules of both menus.
    Window().Listing().Clear();
    Window().Edition1Click();
    // With no rows, Edition disables Search while the popup keeps its entry enabled. The two menus
    // apply different rules to the same command.
    EXPECT_FALSE(Entry(MenuId::Edition1, CommandId::SearchFile_Arch)->isEnabled());
    EXPECT_TRUE(Entry(MenuId::PopupArch, CommandId::SearchFile_Arch)->isEnabled());
    EXPECT_FALSE(Entry(MenuId::Edition1, CommandId::SelectAll_Arch)->isEnabled());
    Window().Action1Click();
    EXPECT_FALSE(Entry(MenuId::Action1, CommandId::DellFile_Arch)->isEnabled());
    EXPECT_TRUE(Entry(MenuId::PopupArch, CommandId::DellFile_Arch)->isEnabled());
    // Restore requires rows as well as a file on disk, so clearing the listing disables it.
    EXPECT_FALSE(Entry(MenuId::Action1, CommandId::Restaure)->isEnabled());
}

TEST_F(Menus, SortEntriesAreCheckedBySortColumn) {
    // With SortColumn at 2, the test expects the Dossier entries checked and the Nom entries
    // unchecked in both menus.
    Window().SortColumn = 2;
    Window().Edition1Click();
    Window().PopupArchPopup();
    const struct {
        MenuId menu;
        const char* byName;
        const char* byFolder;
    } menus[] = {{MenuId::Edition1, "Nom1", "Dossier1"}, {MenuId::PopupArch, "Nom2", "Dossier2"}};
    for (const auto& e : menus) {
        const QMenu& m = Window().TopMenu(e.menu);
        auto* byName = m.findChild<QAction*>(e.byName);
        auto* byFolder = m.findChild<QAction*>(e.byFolder);
        // Fatal inside the loop, so the dereferences below never run on a null action.
        ASSERT_TRUE(byName && byFolder) << e.byName;
        EXPECT_FALSE(byName->isChecked());
        EXPECT_TRUE(byFolder->isChecked());
    }
}

TEST_F(Menus, F7FollowsTheMenuThatCarriesItByFocus) {
    OpenArchiveWithRows(2);
    Window().Listing().SelectAll();
    Show();
    // Counts the triggers of the command itself, whichever menu entry fired it.
    TriggerCount preview(&Window().Command(CommandId::Voir_FichierArch));

    // With the listing focused, F7 goes through the popup entry, whose rule is Always, so two
    // selected rows still trigger the preview.
    Press(Window().ListViewFile, QKeySequence(Qt::Key_F7));
    EXPECT_EQ(preview.count, 1) << "the popup entry is enabled with two rows";

    // With the comment field focused, F7 goes through the Action menu's entry, which requires
    // exactly one selected row.
    Press(Window().EditComment, QKeySequence(Qt::Key_F7));
    EXPECT_EQ(preview.count, 1) << "the Action menu entry wants one row";

    Window().Listing().Row(1).SetSelected(false);
    Press(Window().EditComment, QKeySequence(Qt::Key_F7));
    // Deselecting row 1 leaves exactly one selected row, so the same press now triggers.
    EXPECT_EQ(preview.count, 2);
}

TEST_F(Menus, F2WithNoArchiveDoesNothingWhateverHasTheFocus) {
    Show();
    TriggerCount add(&Window().Command(CommandId::AddFile));
    Press(Window().ListViewFile, QKeySequence(Qt::Key_F2));
    Press(Window().EditComment, QKeySequence(Qt::Key_F2));
    // With no archive named, the popup's rule disables AddFile, so neither press fires it.
    EXPECT_EQ(add.count, 0);

    // The popup's rule left the command disabled: the Action menu's entry alone cannot
    // bring it back, the popup's rule can once an archive is named.
    Window().SetArchiveFile(work / "new.qmz");
    Press(Window().EditComment, QKeySequence(Qt::Key_F2));
    EXPECT_EQ(add.count, 0);
    // The add dialog opens each time: leave it.
    const auto leave = [](QWidget* modal) { static_cast<QDialog*>(modal)->reject(); };
    // The dialog runs modally inside the key handler, so the dismissing callback must be queued
    // before the press. Each call covers only the next modal, so it is queued again before each
    // press.
    platform::ui::ActOnNextModal(leave);
    Press(Window().ListViewFile, QKeySequence(Qt::Key_F2));
    EXPECT_EQ(add.count, 1);
    platform::ui::ActOnNextModal(leave);
    Press(Window().EditComment, QKeySequence(Qt::Key_F2));
    EXPECT_EQ(add.count, 2);
}

TEST_F(Menus, F5AfterNewDoesNothingAndRunsOnceALoadedArchiveHasRows) {
    Show();
    TriggerCount restore(&Window().Command(CommandId::Restaure));
    // Supplies the path that the new-archive step asks for, so New_ArchExecute names fresh.qmz
    // without creating it on disk.
    dialogs.Answer(work / "fresh.qmz");
    Window().New_ArchExecute();
    Press(Window().ListViewFile, QKeySequence(Qt::Key_F5));
    Press(Window().EditComment, QKeySequence(Qt::Key_F5));
    // After New, an archive is named, but it has no file on disk and no rows, so the EandR rule
    // keeps Restore off from both widgets.
    EXPECT_EQ(restore.count, 0);

    // Names a.qmz, now on disk, with one row, which satisfies EandR.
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
    TriggerCount saveAs(&Window().Command(CommandId::SaveAs_Arch));
    ASSERT_TRUE(Window().Command(CommandId::SaveAs_Arch).isEnabled());
    Press(Window().EditComment, QKeySequence("Ctrl+S"));
    // The Fichier open handler runs before the shortcut is dispatched, finds no archive file and
    // disables the command, so the press never triggers it.
    EXPECT_EQ(saveAs.count, 0);
    EXPECT_FALSE(Window().Command(CommandId::SaveAs_Arch).isEnabled());

    // Ctrl+A in the comment field still reaches the listing's command.
    AddRow(Window().Listing(), "/d/", "a", 1);
    Press(Window().EditComment, QKeySequence("Ctrl+A"));
    EXPECT_EQ(Window().Listing().SelCount(), 1);
    // Ctrl+A must select the rows without raising any message box.
    EXPECT_TRUE(boxes.Boxes().empty());
}

TEST_F(Menus, EveryRuledEntryFollowsTheArchiveStateBothWays) {
    using enum CommandId;
    // A: an archive is named; E: and its file exists; R: rows; S: selected rows.
    enum Rule { Always, A, E, AandR, EandR, R, S, OneS };
    const struct {
        MenuId menu;
        std::vector<std::pair<CommandId, Rule>> entries;
    } menus[] = {
        {MenuId::Fichier1,
         {{New_Arch, Always},
          {Open_Arch, Always},
          {SaveAs_Arch, E},
          {Move_Arch, E},
          {Close_Arch, A},
          {Dell_Arch, E},
          {SaveText_Arch, AandR},
          {Print_Arch, AandR},
          {CloseAppli, Always}}},
        {MenuId::Edition1,
         {{SelectAll_Arch, R},
          {SelectNone_Arch, S},
          {InvertSelect, S},
          {CopyPath, OneS},
          {SearchFile_Arch, R}}},
        // Opened before the Action menu, whose entries also show the flags the popup set.
        {MenuId::PopupArch,
         {{SelectAll_Arch, R},
          {SelectNone_Arch, S},
          {AddFile, A},
          {DellFile_Arch, Always},
          {Archiver, A},
          {Restaure, EandR},
          {SelfExtractor, EandR},
          {CopyPath, OneS},
          {SearchFile_Arch, Always},
          {Voir_FichierArch, Always}}},
        {MenuId::Action1,
         {{AddFile, A},
          {DellFile_Arch, S},
          {Archiver, A},
          {Restaure, EandR},
          {SelfExtractor, EandR},
          {ModiEnTete, E},
          {Voir_FichierArch, OneS}}},
    };
    const struct State {
        const char* name;
        bool named;
        bool onDisk;
        int rows;
        int selected;
    } states[] = {
        {"nothing", false, false, 0, 0},
        {"rows, no archive", false, false, 2, 1},
        {"new, empty", true, false, 0, 0},
        {"new, rows", true, false, 2, 0},
        {"new, two selected", true, false, 2, 2},
        {"on disk, empty", true, true, 0, 0},
        {"on disk, rows", true, true, 3, 0},
        {"on disk, one selected", true, true, 3, 1},
        {"on disk, two selected", true, true, 3, 2},
    };
    const auto holds = [](Rule rule, const State& s) {
        switch (rule) {
        case Always:
            return true;
        case A:
            return s.named;
        case E:
            return s.onDisk;
        case AandR:
            return s.named && s.rows > 0;
        case EandR:
            return s.onDisk && s.rows > 0;
        case R:
            return s.rows > 0;
        case S:
            return s.selected > 0;
        case OneS:
            return s.selected == 1;
        }
        // Not reached for any declared enumerator; it keeps every path of the lambda returning a
        // value.
        return false;
    };
    const std::string onDisk = work.write("a.qmz", "x");
    const auto check = [&](const State& s) {
        SCOPED_TRACE(s.name);
        // Every state starts from a closed archive. States with no rows come after states with
        // rows, so these checks only pass if closing also empties the listing.
        Window().Close_ArchExecute();
        if (s.named)
            Window().SetArchiveFile(s.onDisk ? onDisk : work / "new.qmz");
        for (int i = 0; i < s.rows; ++i)
            AddRow(Window().Listing(), work.path(), "f" + std::to_string(i), 10, 102);
        // Selection always starts at row 0, and no state selects more rows than it has.
        for (int i = 0; i < s.selected; ++i)
            Window().Listing().Row(i).SetSelected(true);
        // The handlers run in this order because the popup's handler must run before the Action
        // menu's, as the comment on the popup row states.
        Window().Fichier1Click();
        Window().Edition1Click();
        Window().PopupArchPopup();
        Window().Action1Click();
        for (const auto& m : menus)
            for (const auto& [command, rule] : m.entries)
                EXPECT_EQ(Entry(m.menu, command)->isEnabled(), holds(rule, s))
                    << Window().TopMenu(m.menu).objectName().toStdString() << " "
                    << Window().Command(command).objectName().toStdString();
    };
    // Forth, then back: each rule turns its entry off and on again.
    for (const State& s : states)
        check(s);
    // The reverse pass moves each entry from on back to off. For example, going from "on disk, two
    // selected" back to "one selected" must switch CopyPath on, and the next step back to "rows"
    // must switch it off, which catches a handler that only ever enables.
    for (auto s = std::rbegin(states); s != std::rend(states); ++s)
        check(*s);
}

namespace {

// Boxes recorded as the fixture's service does; the box of Escape also takes the focus from
// the window, as a real box does until the window is active again.
class FocusTakingBoxes : public platform::MessageService {
public:
    // Holds a reference to the fixture's scripted service, which must outlive this object, and
    // forwards every box to it so the texts are still recorded there.
    explicit FocusTakingBoxes(platform::ScriptedMessageService& boxes) : m_boxes(boxes) {}
    platform::ModalResult Show(platform::MsgType type, unsigned buttons,
                               const std::string& text) override {
        // There may be no focused widget, in which case there is nothing to clear.
        if (QWidget* focus = QApplication::focusWidget())
            focus->clearFocus();
        return m_boxes.Show(type, buttons, text);
    }

private:
    platform::ScriptedMessageService& m_boxes;
};

} // namespace

// Presses handled in one pass of the event loop, one after another (the program was held, or
// a long sort ran): each reaches its handler once, whatever the one before it did; and one
// Escape shows one box even when its box took the focus before the key went on.
TEST_F(Menus, EveryPressOfOnePassReachesItsHandlerOnce) {
    // Rows, so that Ctrl+A selects.
    OpenArchiveWithRows(1);
    Show();
    const std::string abandon = "Opération abandonnée";
    const std::string noHelp = "Le fichier d'aide de Vandrel est introuvable";
    using Keys = std::vector<std::pair<Qt::Key, Qt::KeyboardModifiers>>;
    // Each case lists the keys in press order, the box texts expected in order, and by how much
    // the select-all count must rise.
    const Qt::KeyboardModifiers none = Qt::NoModifier;
    const struct Case {
        const char* what;
        Keys keys;
        std::vector<std::string> boxes;
        int selectAll;
    } cases[] = {
        {"Ctrl+A then Escape",
         {{Qt::Key_Control, Qt::ControlModifier},
          {Qt::Key_A, Qt::ControlModifier},
          {Qt::Key_Escape, none}},
         {abandon},
         1},
        {"x then Escape", {{Qt::Key_X, none}, {Qt::Key_Escape, none}}, {abandon}, 0},
        {"Shift+x then F1",
         {{Qt::Key_Shift, Qt::ShiftModifier}, {Qt::Key_X, Qt::ShiftModifier}, {Qt::Key_F1, none}},
         {noHelp},
         0},
        {"x then Ctrl+A",
         {{Qt::Key_X, none},
          {Qt::Key_Control, Qt::ControlModifier},
          {Qt::Key_A, Qt::ControlModifier}},
         {},
         1},
        {"Escape twice", {{Qt::Key_Escape, none}, {Qt::Key_Escape, none}}, {abandon, abandon}, 0},
    };
    TriggerCount selectAll(&Window().Command(CommandId::SelectAll_Arch));
    // The cases run twice: once with the plain scripted service, then with a box that clears
    // focus.
    for (const bool boxTakesFocus : {false, true}) {
        FocusTakingBoxes focusTaking(boxes);
        if (boxTakesFocus)
            platform::SetMessageService(&focusTaking);
        for (QWidget* target : {static_cast<QWidget*>(Window().ListViewFile),
                                static_cast<QWidget*>(Window().EditComment)}) {
            for (const Case& c : cases) {
                SCOPED_TRACE(std::string(c.what) + " in " + target->objectName().toStdString() +
                             (boxTakesFocus ? ", the box taking the focus" : ""));
                target->setFocus();
                QApplication::processEvents();
                // Clearing the recorded boxes and taking a baseline count keeps each case
                // independent of the previous one.
                boxes.Clear();
                const int selectedBefore = selectAll.count;
                // No pass of the event loop between the presses; each is made where the one
                // before it was, as the platform makes them.
                for (const auto& [key, mods] : c.keys)
                    KeyClick(QApplication::focusWidget() ? QApplication::focusWidget() : target,
                             key, mods);
                std::vector<std::string> texts;
                for (const auto& box : boxes.Boxes())
                    texts.push_back(box.text);
                EXPECT_EQ(texts, c.boxes);
                EXPECT_EQ(selectAll.count - selectedBefore, c.selectAll);
                // Pending events are flushed only after the checks, so deferred handling cannot
                // leak into the next case's counts.
                QApplication::processEvents();
            }
        }
        // The fixture's service is restored at the end of each pass, before focusTaking is
        // destroyed, so the installed service never refers to a destroyed object.
        platform::SetMessageService(&boxes);
    }
}

// The comment field's own menu names no key that the window takes for a command: Ctrl+A
// selects the listing's rows wherever the focus is, so "select all" shows no key; the keys
// left to the field (copy, paste) stay shown.
TEST_F(Menus, CommentMenuPromisesOnlyTheKeysTheFieldKeeps) {
    OpenArchiveWithRows(2);
    Show();
    Window().EditComment->setText(QStringLiteral("un commentaire"));
    Window().EditComment->selectAll();
    // The menu returned by CommentMenu is deleted by this unique_ptr when the test ends.
    std::unique_ptr<QMenu> menu(Window().CommentMenu());
    QStringList keys;
    for (const QAction* entry : menu->actions()) {
        // An entry's shortcut, if any, follows a tab in its text. Converting it from native to
        // portable text lets it be compared as "Ctrl+C" on every platform.
        const QString key = entry->text().section(u'\t', 1);
        if (!key.isEmpty())
            keys
                << QKeySequence(key, QKeySequence::NativeText).toString(QKeySequence::PortableText);
    }
    EXPECT_FALSE(keys.contains(QStringLiteral("Ctrl+A"))) << keys.join(u' ').toStdString();
    EXPECT_TRUE(keys.contains(QStringLiteral("Ctrl+C"))) << keys.join(u' ').toStdString();
    EXPECT_TRUE(keys.contains(QStringLiteral("Ctrl+V"))) << keys.join(u' ').toStdString();

    // And the key does what the menu no longer claims: the rows, not the field's text.
    Press(Window().EditComment, QKeySequence(Qt::CTRL | Qt::Key_A));
    // Both rows end up selected, and the text selected earlier in the field is not what Ctrl+A
    // acted on.
    EXPECT_EQ(Window().Listing().SelCount(), 2);
}

// Ctrl+F from the comment field goes through the Edition menu: it opens the search when the
// listing has rows, as it does from the listing.
TEST_F(Menus, CtrlFFromTheCommentFieldOpensTheSearchOnceThereAreRows) {
    OpenArchiveWithRows(2);
    Show();
    TriggerCount search(&Window().Command(CommandId::SearchFile_Arch));
    // Queues a reject for the next modal. It is called before each press because each queued
    // callback covers only one dialog.
    const auto closeSearch = [] {
        platform::ui::ActOnNextModal(
            [](QWidget* dialog) { static_cast<QDialog*>(dialog)->reject(); });
    };
    closeSearch();
    Press(Window().EditComment, QKeySequence(Qt::CTRL | Qt::Key_F));
    EXPECT_EQ(search.count, 1);
    closeSearch();
    Press(Window().ListViewFile, QKeySequence(Qt::CTRL | Qt::Key_F));
    // From the listing, the same key gives the same single trigger, so the count goes from 1 to 2.
    EXPECT_EQ(search.count, 2);
}
