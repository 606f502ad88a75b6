#include "common/HangGuard.h"
#include "DialogTestFixture.h"

#include "archiver/dialogs/Progress.h"
#include "archiver/dialogs/Runs.h"
#include "common/TempDir.h"
#include "engine/UtilArchive.h"

#include <QCheckBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include <QApplication>
#include <QTest>

#include <algorithm>
#include <stdexcept>

namespace {

const char* const kStopQuestion = "Etes-vous sûr(e) de vouloir interrompre l'opération";

struct Observed {
    int runs = 0;
    int mode = -1;
    QString caption, labelFile, labelPath;
    int min = -1, max = -1, position = -1, fileMax = -1;
    bool recupeChecked = true;
    bool recupeVisible = false;
};

} // namespace

class ProgressDialog : public DialogTest {
protected:
    void SetUp() override {
        DialogTest::SetUp();
        StopRequested = false;
        progress.SetRunner([this](const EngineContext& h, std::uint8_t mode, void* sender) {
            EXPECT_EQ(&h.Session, &host.session);
            EXPECT_EQ(&h.Report, static_cast<EngineReport*>(&host));
            EXPECT_EQ(sender, progress.ButtonDemarre);
            ++seen.runs;
            seen.mode = mode;
            seen.recupeChecked = progress.RecupeFileChecked();
            if (duringRun)
                duringRun();
        });
    }

    // Presses "Démarrer" as soon as the dialog is up, noting how it was set up.
    void StartWhenShown() {
        platform::ui::ActOnNextModal([this](QWidget* modal) {
            ASSERT_EQ(modal, &progress);
            seen.caption = progress.windowTitle();
            seen.labelFile = progress.LabelFile->text();
            seen.labelPath = progress.LabelPath->text();
            seen.min = progress.ProgressBar->minimum();
            seen.max = progress.ProgressBar->maximum();
            seen.position = progress.ProgressBar->value();
            seen.fileMax = progress.ProgressBarFile->maximum();
            seen.recupeVisible = progress.CheckRecupeFile->isVisible();
            progress.ButtonDemarre->click();
        });
    }

    TFormProgress progress{host};
    Observed seen;
    std::function<void()> duringRun;
};

TEST_F(ProgressDialog, ArchiveRunSetsTheBarsFromTheRows) {
    host.session.SetArchiveFile("/nonexistent/a.qmz");
    for (const auto& [rows, max] : {std::pair{1, 0}, std::pair{5, 4}}) {
        host.listing.Clear();
        host.AddRows(rows);
        seen = {};
        progress.ProgressBar->setRange(0, 50);
        progress.ProgressBar->setValue(30);
        progress.ProgressBarFile->setValue(70);
        StartWhenShown();
        ArchiverExecute(host.listing, host, progress);
        EXPECT_EQ(seen.runs, 1);
        EXPECT_EQ(seen.mode, 0);
        EXPECT_EQ(seen.caption, QStringLiteral("Archivage des fichiers"));
        EXPECT_EQ(seen.min, 0);
        EXPECT_EQ(seen.max, max);
        EXPECT_EQ(seen.position, 0);
        EXPECT_EQ(seen.fileMax, 100);
        EXPECT_EQ(seen.labelFile, QStringLiteral("Fichier :"));
        EXPECT_EQ(seen.labelPath, QStringLiteral("Dossier :"));
        EXPECT_FALSE(progress.isVisible());
    }
    EXPECT_TRUE(messages.Boxes().empty());
}

TEST_F(ProgressDialog, DropVanishedFilesStartsUncheckedAtEveryArchiveRun) {
    host.session.SetArchiveFile("/nonexistent/a.qmz");
    host.AddRows(2);
    // Left checked by the previous run, and hidden by a restore in between.
    progress.CheckRecupeFile->setChecked(true);
    progress.CheckRecupeFile->setVisible(false);
    StartWhenShown();
    ArchiverExecute(host.listing, host, progress);
    EXPECT_EQ(seen.runs, 1);
    EXPECT_FALSE(seen.recupeChecked);
    EXPECT_TRUE(seen.recupeVisible);
}

TEST_F(ProgressDialog, NothingToArchiveShowsNothing) {
    const struct {
        std::string archive;
        int rows;
    } cases[] = {{"", 3}, {"/nonexistent/a.qmz", 0}};
    int shown = 0;
    for (const auto& c : cases) {
        host.session.SetArchiveFile(c.archive);
        host.listing.Clear();
        host.AddRows(c.rows);
        platform::ui::ActOnNextModal([&](QWidget* modal) {
            ++shown;
            static_cast<QDialog*>(modal)->done(QDialog::Rejected);
        });
        ArchiverExecute(host.listing, host, progress);
        platform::ui::CancelModalActions();
    }
    EXPECT_EQ(shown, 0);
    EXPECT_EQ(seen.runs, 0);
    EXPECT_TRUE(messages.Boxes().empty());
}

TEST_F(ProgressDialog, StopBeforeStartClosesWithoutARun) {
    host.session.SetArchiveFile("/nonexistent/a.qmz");
    host.AddRows(3);
    messages.Answer(platform::ModalResult::Cancel);
    messages.Answer(platform::ModalResult::Yes);
    bool stillShownAfterCancel = false;
    platform::ui::ActOnNextModal([&](QWidget*) {
        progress.ButtonCancel->click();
        stillShownAfterCancel = progress.isVisible();
        progress.ButtonCancel->click();
    });
    ArchiverExecute(host.listing, host, progress);
    EXPECT_TRUE(stillShownAfterCancel);
    EXPECT_FALSE(progress.isVisible());
    EXPECT_EQ(seen.runs, 0);
    EXPECT_TRUE(StopRequested);
    EXPECT_EQ(BoxTexts(), (std::vector<std::string>{kStopQuestion, kStopQuestion}));
    for (const auto& box : messages.Boxes()) {
        EXPECT_EQ(box.type, platform::MsgType::Confirmation);
        EXPECT_EQ(box.buttons, platform::mbYes | platform::mbCancel);
    }

    // The next run starts normally.
    StartWhenShown();
    ArchiverExecute(host.listing, host, progress);
    EXPECT_EQ(seen.runs, 1);
}

TEST_F(ProgressDialog, EscapeAsksToStopToo) {
    messages.Answer(platform::ModalResult::Yes);
    progress.show();
    progress.reject();
    EXPECT_FALSE(progress.isVisible());
    EXPECT_TRUE(StopRequested);
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{kStopQuestion});
}

TEST_F(ProgressDialog, StopDuringARunKeepsTheDialogUntilTheRunReturns) {
    host.session.SetArchiveFile("/nonexistent/a.qmz");
    host.AddRows(3);
    messages.Answer(platform::ModalResult::Yes);
    bool shownAfterStop = false;
    bool stopLiveAfterStop = true;
    duringRun = [&] {
        progress.ButtonCancel->click();
        EXPECT_TRUE(StopRequested);
        // The run has not returned yet: the dialog stays up, blocking the main window, and a
        // second stop asks nothing.
        shownAfterStop = progress.isVisible();
        stopLiveAfterStop = progress.ButtonCancel->isEnabled();
        progress.reject();
        progress.ButtonCancel->click();
    };
    StartWhenShown();
    ArchiverExecute(host.listing, host, progress);
    EXPECT_EQ(seen.runs, 1);
    EXPECT_TRUE(shownAfterStop);
    EXPECT_FALSE(stopLiveAfterStop);
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{kStopQuestion});
    EXPECT_FALSE(progress.isVisible());
    EXPECT_FALSE(progress.Running());
    EXPECT_TRUE(progress.ButtonCancel->isEnabled());
}

TEST_F(ProgressDialog, SecondPressDuringARunStartsNothing) {
    host.session.SetArchiveFile("/nonexistent/a.qmz");
    host.AddRows(2);
    bool enabledDuringRun = true;
    duringRun = [&] {
        enabledDuringRun = progress.ButtonDemarre->isEnabled();
        progress.ButtonDemarreClick();
        progress.ButtonDemarre->click();
    };
    StartWhenShown();
    ArchiverExecute(host.listing, host, progress);
    EXPECT_EQ(seen.runs, 1);
    EXPECT_FALSE(enabledDuringRun);
    EXPECT_TRUE(progress.ButtonDemarre->isEnabled());
}

TEST_F(ProgressDialog, RunErrorClosesTheDialogAndIsThrownOnOnceItHasClosed) {
    host.session.SetArchiveFile("/nonexistent/a.qmz");
    host.AddRows(2);
    progress.SetRunner([](const EngineContext&, std::uint8_t, void*) {
        throw std::runtime_error("Impossible de créer le fichier /tmp/x");
    });
    // The button's own handler keeps the error: nothing unwinds through its signal.
    platform::ui::ActOnNextModal(
        [&](QWidget*) { EXPECT_NO_THROW(progress.ButtonDemarre->click()); });
    try {
        ArchiverExecute(host.listing, host, progress);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Impossible de créer le fichier /tmp/x");
        EXPECT_FALSE(progress.isVisible());
    }
    EXPECT_FALSE(progress.Running());
    EXPECT_TRUE(progress.ButtonDemarre->isEnabled());
    // Thrown once: the next run that ends well throws nothing.
    progress.SetRunner({});
    platform::ui::ActOnNextModal([&](QWidget*) { progress.done(QDialog::Accepted); });
    EXPECT_NO_THROW(ArchiverExecute(host.listing, host, progress));
}

TEST_F(ProgressDialog, EngineOperationsReachTheControls) {
    progress.ProgressBar->setRange(0, 4);
    progress.SetProgressPosition(3);
    EXPECT_EQ(progress.ProgressPosition(), 3);
    EXPECT_EQ(progress.ProgressMax(), 4);
    // Past the range the bar stays at its end instead of ignoring the step.
    progress.SetProgressPosition(9);
    EXPECT_EQ(progress.ProgressPosition(), 4);

    progress.SetLabelFile("Fichier : r\xE9sum\xE9.txt");
    progress.SetLabelPath("Dossier : /home/u/été/");
    progress.Flush();
    EXPECT_EQ(progress.LabelFile->text(), QStringLiteral("Fichier : résumé.txt"));
    EXPECT_EQ(progress.LabelPath->text(), QStringLiteral("Dossier : /home/u/été/"));
}

TEST_F(ProgressDialog, FileBarFollowsTheGzipProgress) {
    TempFolder dir;
    host.gzip.FileSource = dir.write("data.bin", std::string(100000, 'v'));
    host.gzip.FileDestination = dir / "data.gz";
    host.gzip.ProgressStep = 11;
    std::vector<int> positions;
    host.gzip.OnProgress = [&](TGzip& g) {
        Gzip1Progress(&progress, g);
        progress.Flush();
        positions.push_back(progress.ProgressBarFile->value());
    };
    ASSERT_EQ(host.gzip.Compress(), 0);
    ASSERT_FALSE(positions.empty());
    EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
    EXPECT_EQ(positions.back(), 100);
    // Without the dialog the event does nothing.
    Gzip1Progress(nullptr, host.gzip);
}

// The widgets are the dialog's display only: the engine's writes reach them at most once per
// flush period, the latest values winning, and the engine reads back what it wrote.
class ProgressFlush : public ProgressDialog {
protected:
    void SetUp() override {
        ProgressDialog::SetUp();
        progress.SetClock([this] { return now; });
        progress.ProgressBar->setRange(0, 100);
        progress.ProgressBar->setValue(0);
        QObject::connect(progress.ProgressBar, &QProgressBar::valueChanged,
                         [this] { ++barRepaints; });
    }

    // Lets the event loop run until the kept values are shown (bounded).
    bool WaitForFlush() {
        return QTest::qWaitFor([this] { return !progress.HasPending(); }, kHangGuardMs);
    }

    qint64 now = 1000;
    int barRepaints = 0;
};

TEST_F(ProgressFlush, WritesWithinThePeriodAreShownOnceAndTheLatestWins) {
    // After a quiet period the first write is shown at once.
    progress.SetLabelFile("Fichier : a.txt");
    EXPECT_EQ(progress.LabelFile->text(), QStringLiteral("Fichier : a.txt"));

    now += 5;
    for (int i = 1; i <= 50; ++i) {
        progress.SetProgressPosition(i);
        progress.SetLabelFile("Fichier : f" + std::to_string(i));
        progress.SetLabelPath("Dossier : /d" + std::to_string(i) + "/");
        progress.SetFileProgress(i);
        // The engine steps the bar from its own reads: exact and immediate.
        EXPECT_EQ(progress.ProgressPosition(), i);
    }
    EXPECT_EQ(progress.ProgressMax(), 100);
    EXPECT_EQ(progress.LabelFile->text(), QStringLiteral("Fichier : a.txt"));
    EXPECT_EQ(progress.ProgressBar->value(), 0);
    EXPECT_EQ(barRepaints, 0);

    // The event loop shows the latest values within the period, in one go.
    ASSERT_TRUE(WaitForFlush());
    EXPECT_EQ(progress.LabelFile->text(), QStringLiteral("Fichier : f50"));
    EXPECT_EQ(progress.LabelPath->text(), QStringLiteral("Dossier : /d50/"));
    EXPECT_EQ(progress.ProgressBar->value(), 50);
    EXPECT_EQ(progress.ProgressBarFile->value(), 50);
    EXPECT_EQ(barRepaints, 1);

    // Once the period is over a write is shown at once again: a long file between two passes
    // of the event loop still moves its bar. Out of range, the bars stay at their ends.
    now += TFormProgress::FlushPeriodMs;
    progress.SetFileProgress(140);
    EXPECT_EQ(progress.ProgressBarFile->value(), 100);
    now += 1;
    progress.SetProgressPosition(-3);
    EXPECT_EQ(progress.ProgressPosition(), 0);
    EXPECT_EQ(progress.ProgressBar->value(), 50);
    ASSERT_TRUE(WaitForFlush());
    EXPECT_EQ(progress.ProgressBar->value(), 0);
}

TEST_F(ProgressFlush, RunEndShowsTheLastValuesExactly) {
    host.session.SetArchiveFile("/nonexistent/a.qmz");
    host.AddRows(6);
    QString shownBeforeTheEnd;
    duringRun = [&] {
        // As the restore run steps: from its own reads, up to the maximum.
        for (int k = 0; k < 8; ++k) {
            const int position = progress.ProgressPosition();
            if (position < progress.ProgressMax())
                progress.SetProgressPosition(position + 1);
            progress.SetLabelFile("Fichier : f" + std::to_string(k));
            progress.SetFileProgress(100);
        }
        progress.SetLabelFile("Terminé");
        // The clock stands still: nothing but the first write has been shown.
        shownBeforeTheEnd = progress.LabelFile->text();
    };
    QString shownAtTheEnd;
    int barAtTheEnd = -1;
    QObject::connect(&progress, &QDialog::finished, [&] {
        shownAtTheEnd = progress.LabelFile->text();
        barAtTheEnd = progress.ProgressBar->value();
    });
    StartWhenShown();
    ArchiverExecute(host.listing, host, progress);
    EXPECT_EQ(seen.runs, 1);
    EXPECT_NE(shownBeforeTheEnd, QStringLiteral("Terminé"));
    EXPECT_EQ(shownAtTheEnd, QStringLiteral("Terminé"));
    EXPECT_EQ(barAtTheEnd, 5);
    EXPECT_EQ(progress.ProgressBarFile->value(), 100);
    EXPECT_FALSE(progress.HasPending());
}

TEST_F(ProgressFlush, SetUpIsNotOverwrittenByValuesKeptBefore) {
    // The unattended run moves the file bar of the hidden dialog; what it left unshown must
    // not come over the next run's set-up.
    progress.SetFileProgress(10);
    progress.SetFileProgress(70);
    progress.SetProgressPosition(30);
    progress.SetLabelFile("Fichier : ancien");
    ASSERT_TRUE(progress.HasPending());
    host.session.SetArchiveFile("/nonexistent/a.qmz");
    host.AddRows(3);
    StartWhenShown();
    ArchiverExecute(host.listing, host, progress);
    EXPECT_EQ(seen.position, 0);
    EXPECT_EQ(seen.labelFile, QStringLiteral("Fichier :"));
    EXPECT_EQ(progress.ProgressBar->value(), 0);
    EXPECT_EQ(progress.ProgressBarFile->value(), 0);
    EXPECT_EQ(progress.LabelFile->text(), QStringLiteral("Fichier :"));
}
