/*
 * Checks the desktop helpers against Qt's process-wide state. The busy cursor is an on/off state
 * over QApplication's override cursor. The icon theme falls back to Adwaita only when no usable
 * theme is named. QtFileDialogService turns a FileDialogRequest into a configured QFileDialog.
 * ActOnNextModal has to be registered before each Run call, because it acts on the next modal
 * widget shown, and that is what ends the dialog's event loop.
 */
#include "common/TempDir.h"
#include "platform/ui/Desktop.h"
#include "platform/ui/ModalDriver.h"
#include "platform/ui/QtFileDialogService.h"

#include <QApplication>
#include <QFileDialog>
#include <QIcon>

#include <gtest/gtest.h>

#include <memory>

using platform::ui::FileDialogRequest;

TEST(BusyCursor, IsAStateNotACount)
{
    // Two true calls in a row must not stack. One false call below has to clear the cursor,
    // whereas raw setOverrideCursor calls push onto Qt's stack and each needs its own restore.
    platform::ui::SetBusyCursor(true);
    platform::ui::SetBusyCursor(true);
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    platform::ui::SetBusyCursor(false);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_FALSE(platform::ui::BusyCursorShown());
    // A second false call with no cursor shown must do nothing and leave the override cursor null.
    platform::ui::SetBusyCursor(false);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST(IconTheme, AdwaitaOnlyWhenTheDesktopNamesNone)
{
    const QString saved = QIcon::themeName();
    // An empty name and "hicolor" both count as no real theme and become Adwaita. Any other name,
    // breeze here, is left as set.
    for (const auto& [before, after] : {std::pair<QString, QString>{"", "Adwaita"},
                                        {"hicolor", "Adwaita"},
                                        {"breeze", "breeze"}}) {
        QIcon::setThemeName(before);
        platform::ui::EnsureIconTheme();
        EXPECT_EQ(QIcon::themeName(), after);
    }
    // The theme name is global to the process, so it is restored for the tests that follow.
    QIcon::setThemeName(saved);
}

TEST(QtFileDialogs, DialogFollowsTheRequest)
{
    FileDialogRequest save;
    save.kind = FileDialogRequest::Kind::Save;
    save.title = "Enregistrer l'archive sous...";
    save.filter = "Archives Vandrel (*.qmz);;Tous les fichiers (*)";
    save.defaultExt = "qmz";
    // The caller owns the returned dialog, so it is held in unique_ptr and deleted at the end of
    // the test.
    std::unique_ptr<QFileDialog> s(platform::ui::QtFileDialogService::BuildDialog(save));
    EXPECT_EQ(s->windowTitle(), QStringLiteral("Enregistrer l'archive sous..."));
    EXPECT_EQ(s->acceptMode(), QFileDialog::AcceptSave);
    // The command asks its own question before it replaces a file.
    EXPECT_TRUE(s->testOption(QFileDialog::DontConfirmOverwrite));
    // The filter string is split at ";;" into one name filter per entry, in order.
    EXPECT_EQ(s->nameFilters(),
              (QStringList{"Archives Vandrel (*.qmz)", "Tous les fichiers (*)"}));
    EXPECT_EQ(s->defaultSuffix(), QStringLiteral("qmz"));

    FileDialogRequest folder;
    folder.kind = FileDialogRequest::Kind::Folder;
    std::unique_ptr<QFileDialog> f(platform::ui::QtFileDialogService::BuildDialog(folder));
    // A Folder request switches the dialog to directory selection and hides plain files.
    EXPECT_EQ(f->fileMode(), QFileDialog::Directory);
    EXPECT_TRUE(f->testOption(QFileDialog::ShowDirsOnly));
}

TEST(QtFileDialogs, RunGivesTheChosenPathOrNothing)
{
    TempFolder dir;
    FileDialogRequest request;
    request.kind = FileDialogRequest::Kind::Save;
    // dir.path() must end in a separator, because the expected result below is the folder string
    // and the file name simply joined.
    request.initialDir = dir.path();
    request.fileName = "sauvegarde été";
    request.defaultExt = "qmz";
    platform::ui::QtFileDialogService service;

    platform::ui::ActOnNextModal([](QWidget* modal) { static_cast<QDialog*>(modal)->accept(); });
    // Accepting without typing keeps fileName, and defaultExt is appended. The result is the
    // initial folder plus "sauvegarde été.qmz", so the accented name also checks that non-ASCII
    // paths come through intact.
    EXPECT_EQ(service.Run(request), dir.path() + "sauvegarde été.qmz");

    platform::ui::ActOnNextModal([](QWidget* modal) { static_cast<QDialog*>(modal)->reject(); });
    // Rejecting gives no value at all, not an empty path.
    EXPECT_EQ(service.Run(request), std::nullopt);
}
