/*
 * Drives the restore dialog TFormRestaure and the progress dialog it leads to, through
 * RestaureExecute. The fixture's runner only counts runs and notes the mode. Tests read the
 * Restore* values that the restore dialog sets, each reset to a sentinel beforehand, so a test can
 * tell whether a restore set them. Drive queues the actions for both modals in order: one for the
 * restore dialog, then, from inside it, one for the progress dialog.
 */
#include "DialogTestFixture.h"

#include "archiver/dialogs/Progress.h"
#include "archiver/dialogs/Restaure.h"
#include "archiver/dialogs/Runs.h"
#include "common/TempDir.h"
#include "engine/UtilArchive.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>

namespace {

// Message boxes use \r to break a line, as in kWorkFolder.
const char* const kNoFolder = "Vous n'avez pas indiqué le chemin du dossier de restauration";
const char* const kWorkFolder =
    "Le dossier temporaire est utilisé par Vandrel,\rsélectionnez un autre dossier s.v.p";

} // namespace

class RestoreRun : public DialogTest {
protected:
    void SetUp() override {
        DialogTest::SetUp();
        // The archive has to exist on disk; with an absent file, RestaureExecute shows nothing
        // (see NoArchiveFileOrNoRowsDoesNothing).
        host.session.SetArchiveFile(archiveDir.write("a.qmz", "x"));
        // The picker compares against this work folder and refuses it.
        host.session.SetTempDir("/var/work/");
        progress.SetRunner([this](const EngineContext&, std::uint8_t mode, void*) {
            ++runs;
            runMode = mode;
        });
        // Each sentinel differs from every value a restore writes, so an untouched value proves
        // the run was refused.
        RestoreMode = -1;
        RestoreToOrigin = false;
        RestoreRebuildTree = false;
        RestoreFolder = "unset";
    }

    // At the restore dialog: look, act, then close it with OK or Cancel. Then, when the progress
    // dialog comes up, note its set-up and press "Démarrer".
    void Drive(std::function<void()> atRestore, bool ok) {
        // The restore dialog's radio state is noted before atRestore runs, so it reflects the
        // dialog's own set-up.
        platform::ui::ActOnNextModal([this, atRestore, ok](QWidget* modal) {
            ASSERT_EQ(modal, &restaure);
            radioIndex = restaure.RadioSelectIndex();
            radioEnabled = restaure.RadioSelect->isEnabled();
            if (atRestore)
                atRestore();
            // The progress action is queued before OK is clicked, so it is already waiting when
            // the progress dialog opens.
            platform::ui::ActOnNextModal(
                [this](QWidget* next) {
                    ASSERT_EQ(next, &progress);
                    caption = progress.windowTitle();
                    barMax = progress.ProgressBar->maximum();
                    barPos = progress.ProgressBar->value();
                    labelFile = progress.LabelFile->text();
                    recupeVisible = progress.CheckRecupeFile->isVisible();
                    progress.ButtonDemarre->click();
                },
                &restaure);
            (ok ? restaure.Button1 : restaure.Button2)->click();
        });
    }

    TempFolder archiveDir;
    TFormProgress progress{host};
    TFormRestaure restaure{host};
    int runs = 0;
    int runMode = -1;
    int radioIndex = -1;
    bool radioEnabled = false;
    QString caption, labelFile;
    int barMax = -1, barPos = -1;
    bool recupeVisible = true;
};

// By default files go back to their stored folders, and the folder controls stay disabled.
TEST_F(RestoreRun, FolderChoiceIsOffUntilTheOriginBoxIsUnchecked) {
    EXPECT_TRUE(restaure.CheckDir->isChecked());
    EXPECT_TRUE(restaure.CheckArboresence->isChecked());
    EXPECT_EQ(restaure.windowTitle(), QStringLiteral("Extraction des fichiers QMZ"));
    const auto folderControlsEnabled = [&] {
        const bool e = restaure.EditDir->isEnabled();
        EXPECT_EQ(restaure.SpeedBDir->isEnabled(), e);
        EXPECT_EQ(restaure.CheckArboresence->isEnabled(), e);
        return e;
    };
    EXPECT_FALSE(folderControlsEnabled());

    restaure.CheckDir->setChecked(false);
    EXPECT_TRUE(folderControlsEnabled());
    files.Answer("/srv/restore");
    restaure.SpeedBDir->click();
    // The picked folder is shown with a trailing slash added.
    EXPECT_EQ(restaure.EditDir->text(), QStringLiteral("/srv/restore/"));

    // Back to the stored folders: the chosen folder is forgotten.
    restaure.CheckDir->setChecked(true);
    // Re-checking the origin box disables the controls and clears both the edit and ChosenFolder.
    EXPECT_FALSE(folderControlsEnabled());
    EXPECT_TRUE(restaure.EditDir->text().isEmpty());
    EXPECT_TRUE(restaure.ChosenFolder().empty());
}

TEST_F(RestoreRun, FolderPickerAsksForAFolderAndRefusesTheWorkFolder) {
    restaure.CheckDir->setChecked(false);
    const struct {
        std::string tempDir;
        std::optional<std::string> chosen;
        QString shown;
        bool refused;
    } cases[] = {
        {"/var/work/", "/srv/été", QStringLiteral("/srv/été/"), false},
        {"/var/work/", "/", QStringLiteral("/"), false},
        {"/var/work/", "/var/work", QString(), true},
        {"/var/work", "/var/work/", QString(), true}, // a work folder without its slash
        {"/var/work/", "/var/Work", QStringLiteral("/var/Work/"),
         false}, // case tells folders apart
        {"/var/work/", std::nullopt, QStringLiteral("/var/Work/"), false}, // cancelled: unchanged
    };
    // The cases run in order on one dialog. A refusal leaves the edit empty, a cancelled pick
    // keeps the previous text (/var/Work/), and the work folder is refused whether it has its
    // trailing slash or not, on either side of the comparison.
    for (const auto& c : cases) {
        host.session.SetTempDir(c.tempDir);
        messages.Clear();
        files.Answer(c.chosen);
        restaure.SpeedBDirClick();
        // A cancelled pick is labelled "(cancel)" in the failure output.
        EXPECT_EQ(restaure.EditDir->text(), c.shown) << c.chosen.value_or("(cancel)");
        EXPECT_EQ(BoxTexts(),
                  c.refused ? std::vector<std::string>{kWorkFolder} : std::vector<std::string>{});
    }
    // Every picker request asks for a folder with the same title.
    for (const auto& request : files.Requests()) {
        EXPECT_EQ(request.kind, platform::ui::FileDialogRequest::Kind::Folder);
        EXPECT_EQ(request.title, "Sélectionner un dossier de Restauration");
    }
    EXPECT_EQ(messages.Boxes().front().type, platform::MsgType::Information);
}

TEST_F(RestoreRun, RefusedWhileTheListingDiffersFromTheArchive) {
    host.AddRows(2);
    // With the third argument true and rows present, RestaureExecute refuses with one OK box and
    // starts no run.
    RestaureExecute(host.listing, host, true, restaure, progress);
    ASSERT_EQ(messages.Boxes().size(), 1u);
    EXPECT_EQ(messages.Boxes()[0].text,
              "Le contenu de la liste a changé,\r"
              "il est obligatoire d'archiver avant de restaurer des fichiers");
    EXPECT_EQ(messages.Boxes()[0].type, platform::MsgType::Information);
    EXPECT_EQ(messages.Boxes()[0].buttons, platform::mbOK);
    EXPECT_EQ(runs, 0);
}

TEST_F(RestoreRun, NoArchiveFileOrNoRowsDoesNothing) {
    int shown = 0;
    // This action counts any dialog shown; none of the three calls below may open one.
    platform::ui::ActOnNextModal([&](QWidget* modal) {
        ++shown;
        static_cast<QDialog*>(modal)->done(QDialog::Rejected);
    });
    host.AddRows(2);
    host.session.SetArchiveFile(archiveDir / "absent.qmz");
    RestaureExecute(host.listing, host, false, restaure, progress);
    // An empty archive path shows nothing, even with the third argument true.
    host.session.SetArchiveFile("");
    RestaureExecute(host.listing, host, true, restaure, progress);
    host.session.SetArchiveFile(archiveDir / "a.qmz");
    // An existing archive with an empty listing also shows nothing.
    host.listing.Clear();
    RestaureExecute(host.listing, host, false, restaure, progress);
    EXPECT_EQ(shown, 0);
    EXPECT_TRUE(messages.Boxes().empty());
    EXPECT_EQ(runs, 0);
}

TEST_F(RestoreRun, AllMembersIntoTheirStoredFolders) {
    host.AddRows(4);
    Drive(nullptr, true);
    RestaureExecute(host.listing, host, false, restaure, progress);
    EXPECT_EQ(radioIndex, 0);
    EXPECT_FALSE(radioEnabled);
    EXPECT_EQ(runs, 1);
    // Restore runs use runner mode 1.
    EXPECT_EQ(runMode, 1);
    EXPECT_EQ(RestoreMode, 0);
    EXPECT_TRUE(RestoreToOrigin);
    // The rebuild box keeps its default check even while it is disabled.
    EXPECT_TRUE(RestoreRebuildTree); // read while its box is disabled
    EXPECT_EQ(RestoreFolder, "");
    EXPECT_EQ(caption, QStringLiteral("Restauration des fichiers"));
    // The progress bar's maximum equals the number of rows restored, 4 here.
    EXPECT_EQ(barMax, 4);
    EXPECT_EQ(barPos, 0);
    // The file label starts as "Fichier : " with a trailing space, and the box the progress dialog
    // shows for archive runs is hidden.
    EXPECT_EQ(labelFile, QStringLiteral("Fichier : "));
    EXPECT_FALSE(recupeVisible);
    EXPECT_TRUE(messages.Boxes().empty());
}

TEST_F(RestoreRun, SelectionIntoAChosenFolder) {
    host.AddRows(5);
    host.listing.Row(1).SetSelected(true);
    host.listing.Row(3).SetSelected(true);
    files.Answer("/srv/restore");
    Drive(
        [&] {
            restaure.CheckDir->setChecked(false);
            restaure.CheckArboresence->setChecked(false);
            restaure.SpeedBDir->click();
        },
        true);
    RestaureExecute(host.listing, host, false, restaure, progress);
    // With a selection present, the selection radio (index 1) is enabled and chosen first.
    EXPECT_EQ(radioIndex, 1);
    EXPECT_TRUE(radioEnabled);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(RestoreMode, 1);
    EXPECT_FALSE(RestoreToOrigin);
    EXPECT_FALSE(RestoreRebuildTree);
    EXPECT_EQ(RestoreFolder, "/srv/restore/");
    // Only the 2 selected rows count toward the bar.
    EXPECT_EQ(barMax, 2);
}

TEST_F(RestoreRun, SelectionMayStillBeWidenedToAll) {
    host.AddRows(3);
    host.listing.Row(0).SetSelected(true);
    // Choosing "all" over a selection restores every row: mode 0, bar maximum 3.
    Drive([&] { restaure.RadioSelectAll->click(); }, true);
    RestaureExecute(host.listing, host, false, restaure, progress);
    EXPECT_EQ(RestoreMode, 0);
    EXPECT_EQ(barMax, 3);
}

TEST_F(RestoreRun, NoFolderChosenIsRefusedAndTheChoiceIsKept) {
    host.AddRows(2);
    // Unchecking the origin box without picking a folder makes OK refuse with kNoFolder.
    Drive([&] { restaure.CheckDir->setChecked(false); }, true);
    RestaureExecute(host.listing, host, false, restaure, progress);
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{kNoFolder});
    EXPECT_EQ(runs, 0);
    // The refused run leaves the sentinel values untouched.
    EXPECT_EQ(RestoreMode, -1);
    EXPECT_EQ(RestoreFolder, "unset");

    // Next restore: the box is still unchecked; cancelling changes nothing either.
    bool uncheckedAtNext = false;
    // The dialog keeps the unchecked origin box for the next restore; cancelling it starts nothing
    // and shows no new box.
    Drive([&] { uncheckedAtNext = !restaure.CheckDir->isChecked(); }, false);
    RestaureExecute(host.listing, host, false, restaure, progress);
    EXPECT_TRUE(uncheckedAtNext);
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(messages.Boxes().size(), 1u);
}

TEST_F(RestoreRun, HelpButtonOpensTheRestorePage) {
    std::vector<std::string> pages;
    // Help opens the restore page.
    restaure.SetHelpHandler([&](const std::string& page) { pages.push_back(page); });
    restaure.ButtonHelp->click();
    EXPECT_EQ(pages, std::vector<std::string>{"restaure.htm"});
}
