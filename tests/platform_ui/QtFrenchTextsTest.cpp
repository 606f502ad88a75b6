// Qt's own dialogs, as the programs show them, speak French once the programs' translations
// are in: no English button, label, column or menu text is left.
#include "common/ProgramRuns.h"
#include "common/TempDir.h"
#include "platform/MessageService.h"
#include "platform/ui/QtFileDialogService.h"
#include "platform/ui/QtMessageService.h"
#include "platform/ui/VandrelApplication.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QComboBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

namespace {

// Every text a user can read in the dialog, shown or behind a tab, a menu or a tool tip, with
// the accelerator marks taken out.
QStringList ReadableTexts(QWidget* dialog) {
    QStringList texts{dialog->windowTitle()};
    auto add = [&texts](const QString& text) {
        QString plain = text;
        plain.remove(u'&');
        plain = plain.trimmed();
        if (!plain.isEmpty())
            texts.append(plain);
    };
    // findChildren searches the whole tree, so widgets on hidden tabs, pages or unopened panels
    // are read too, not only what is on screen.
    for (auto* label : dialog->findChildren<QLabel*>())
        add(label->text());
    // Tool tips are read as well, so a button that shows only an icon is still checked through the
    // words it carries there.
    for (auto* button : dialog->findChildren<QAbstractButton*>()) {
        add(button->text());
        add(button->toolTip());
    }
    for (auto* group : dialog->findChildren<QGroupBox*>())
        add(group->title());
    // Tab titles have no widget of their own, so they are read by index from each QTabWidget.
    for (auto* tabs : dialog->findChildren<QTabWidget*>())
        for (int i = 0; i < tabs->count(); ++i)
            add(tabs->tabText(i));
    // Combo box entries, such as a dialog's filter or choice lists, are read item by item whether
    // or not the list is open.
    for (auto* combo : dialog->findChildren<QComboBox*>())
        for (int i = 0; i < combo->count(); ++i)
            add(combo->itemText(i));
    // Actions are read without their menu being opened, so context-menu entries count even though
    // no menu widget exists yet.
    for (auto* action : dialog->findChildren<QAction*>())
        add(action->text());
    // For each item view, every column header and every cell under the view's root index is read.
    // For the file list this is only the shown folder, not the whole file system model.
    for (auto* view : dialog->findChildren<QAbstractItemView*>()) {
        const QAbstractItemModel* model = view->model();
        if (!model)
            continue;
        const QModelIndex root = view->rootIndex();
        for (int c = 0; c < model->columnCount(root); ++c) {
            add(model->headerData(c, Qt::Horizontal).toString());
            for (int r = 0; r < model->rowCount(root); ++r)
                add(model->index(r, c, root).data().toString());
        }
    }
    return texts;
}

// The file dialogs list their folder from a thread: waits (boundedly) for its two entries.
bool Listed(QWidget* dialog) {
    // Only a dialog with a child view named "listView" is waited for; the print dialog and the
    // message box have none and pass straight through.
    auto* files = dialog->findChild<QAbstractItemView*>(QStringLiteral("listView"));
    if (!files)
        return true;
    // Done once the list has at least one row under its root, so the dialog isn't read while its
    // folder is still empty.
    return PollFor(
        [files] { return files->model() && files->model()->rowCount(files->rootIndex()) >= 1; });
}

// Every file-dialog case uses the same request, only the kind differs. Title and filter are
// already French, so they can never be taken for Qt's English.
platform::ui::FileDialogRequest Request(platform::ui::FileDialogRequest::Kind kind,
                                        const std::string& folder) {
    platform::ui::FileDialogRequest request;
    request.kind = kind;
    request.initialDir = folder;
    request.title = "Ouvrir une archive";
    request.filter = "Archives (*.qmz)";
    return request;
}

struct DialogCase {
    const char* name;
    // Each dialog is built only inside the test, after SetUp has installed the translations, and
    // the test owns it.
    std::function<std::unique_ptr<QWidget>()> build;
    // Qt's English texts of that dialog, as its sources give them.
    QStringList english;
    // A French text that shows the translation is there at all.
    QString french;
};

// The file dialogs open on that folder.
std::vector<DialogCase> Cases(const std::string& folder) {
    using Kind = platform::ui::FileDialogRequest::Kind;
    // The English texts common to all three file dialog kinds; each case adds the words only its
    // own kind shows.
    const QStringList fileDialog = {"Look in:",
                                    "File name:",
                                    "Files of type:",
                                    "Cancel",
                                    "Back",
                                    "Forward",
                                    "Parent Directory",
                                    "Create New Folder",
                                    "List View",
                                    "Detail View",
                                    "Name",
                                    "Size",
                                    "Date Modified",
                                    "Rename",
                                    "Delete",
                                    "Show hidden files",
                                    "New Folder",
                                    "Folder"};
    // The folder is captured by value at both levels, so the builders stay usable after Cases
    // returns and its argument is gone.
    auto file = [folder](Kind kind) {
        return [kind, folder] {
            return std::unique_ptr<QWidget>(
                platform::ui::QtFileDialogService::BuildDialog(Request(kind, folder)));
        };
    };
    // The French text proves the translation is actually loaded; without it, the absence of
    // English texts would prove nothing.
    return {
        {"open", file(Kind::Open), fileDialog + QStringList{"Open"}, "Annuler"},
        {"save", file(Kind::Save), fileDialog + QStringList{"Save"}, "Annuler"},
        {"folder", file(Kind::Folder), fileDialog + QStringList{"Directory:", "Choose"}, "Annuler"},
        {"print",
         [] {
             // The dialog keeps only a pointer to the printer and outlives this builder, so the
             // printer is static and lives until the program ends.
             static QPrinter printer;
             auto dialog = std::make_unique<QPrintDialog>(&printer);
             // As the print command's set-up button shows it.
             dialog->setOptions(QAbstractPrintDialog::PrintToFile |
                                QAbstractPrintDialog::PrintShowPageSize);
             return std::unique_ptr<QWidget>(std::move(dialog));
         },
         {"Print",        "Printer",           "Properties",
          "Name:",        "Location:",         "Type:",
          "Output file:", "Print range",       "Print all",
          "Pages from",   "Current Page",      "Selection",
          "Copies:",      "Collate",           "Reverse",
          "Cancel",       "Color Mode",        "Color",
          "Grayscale",    "Output Settings",   "Double Sided Printing",
          "Off",          "Long side binding", "Short side binding",
          "Page Setup",   "All Pages",         "Odd Pages",
          "Even Pages"},
         "Imprimer"},
        {"message box",
         [] {
             // All four buttons are asked for, so each standard button label, plus the details
             // toggle texts, can show in English if untranslated.
             return std::unique_ptr<QWidget>(platform::ui::QtMessageService::BuildBox(
                 platform::MsgType::Confirmation,
                 platform::mbYes | platform::mbNo | platform::mbOK | platform::mbCancel,
                 "Remplacer le fichier ?", nullptr));
         },
         {"Yes", "No", "Cancel", "Show Details...", "Hide Details..."},
         "Annuler"},
    };
}

class QtFrenchTexts : public ::testing::Test {
protected:
    // The ASSERT stops the test here when the translations can't be installed, rather than
    // reporting every English text one by one.
    void SetUp() override {
        // Owned here: the other tests of this program go on without the translations.
        ASSERT_TRUE(platform::ui::InstallQtFrench(&translations))
            << "Qt's French translations are not installed";
        // A file and a folder, for the file dialogs' columns.
        shown.write("lettre.qmz", "x");
        // One file and one folder give the file list rows and both kinds of entry, so Listed's
        // wait can end and the columns have content to read.
        std::filesystem::create_directory(shown / "sous-dossier");
    }
    // Passed to InstallQtFrench by address and destroyed with the fixture after each test.
    QObject translations;
    TempFolder shown;
};

} // namespace

TEST_F(QtFrenchTexts, StandardDialogsShowNoEnglishText) {
    for (const DialogCase& c : Cases(shown.path())) {
        SCOPED_TRACE(c.name);
        // The dialog is never shown; its widgets and texts exist from construction, which is all
        // ReadableTexts needs.
        const std::unique_ptr<QWidget> dialog = c.build();
        // A file dialog whose list never fills stops the whole test, since later cases would read
        // a half-built dialog.
        ASSERT_TRUE(Listed(dialog.get()));
        const QStringList texts = ReadableTexts(dialog.get());
        // On failure, every text read is printed, joined by " | ", to show what the dialog did
        // say.
        EXPECT_TRUE(texts.contains(c.french)) << texts.join(" | ").toStdString();
        // QStringList::contains matches whole entries, so an English word inside a longer text
        // doesn't count; only an entry exactly equal to the English text fails.
        for (const QString& english : c.english)
            EXPECT_FALSE(texts.contains(english)) << english.toStdString();
    }
}

TEST_F(QtFrenchTexts, PrinterPropertiesShowNoEnglishText) {
    QPrinter printer;
    // Built with default options, unlike the "print" case, so the Properties button is in its
    // usual state.
    QPrintDialog dialog(&printer);
    QPushButton* properties = nullptr;
    // The button is found by its French text, which itself needs the translation; if several
    // match, the last one found is used.
    for (auto* button : dialog.findChildren<QPushButton*>())
        if (button->text().remove(u'&') == QStringLiteral("Propriétés"))
            properties = button;
    ASSERT_NE(properties, nullptr);
    // Whether Properties is enabled depends on the machine's printer, so the test is skipped
    // rather than failed when it isn't.
    if (!properties->isEnabled())
        GTEST_SKIP() << "this printer has no properties";
    QStringList texts;
    // The properties dialog runs modally from the button: read it from inside, then close it.
    QTimer::singleShot(0, [&] {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (!window->isVisible() || !window->inherits("QPrintPropertiesDialog"))
                continue;
            texts = ReadableTexts(window);
            window->close();
        }
    });
    // click() returns only after the lambda has closed the properties dialog.
    properties->click();
    // Empty texts mean the timer found no visible properties window at all.
    ASSERT_FALSE(texts.isEmpty()) << "the properties dialog did not show";
    EXPECT_TRUE(texts.contains(QStringLiteral("Orientation"))) << texts.join(" | ").toStdString();
    // All these texts are plain ASCII, so fromLatin1 gives exactly the QString to look for.
    for (const char* english : {"Printer Properties", "Advanced", "Paper",
                                "Page size:", "Width:", "Height:", "Paper source:", "Landscape",
                                "Margins", "Page Layout", "Page order:", "Pages per sheet:",
                                "There are conflicts in some options. Please fix them.", "Cancel"})
        EXPECT_FALSE(texts.contains(QString::fromLatin1(english))) << english;
}
