#include "archiver/dialogs/Wait.h"
#include "platform/ui/CaptionBar.h"
#include "platform/ui/ModalDriver.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>

#include <gtest/gtest.h>

TEST(FormWait, BarRunsZeroToTenThenStartsAgain) {
    TFormWait wait;
    EXPECT_EQ(wait.ProgressBar1->minimum(), 0);
    EXPECT_EQ(wait.ProgressBar1->maximum(), 10);
    std::vector<int> seen;
    for (int i = 0; i < 23; ++i) {
        wait.Timer1Timer();
        seen.push_back(wait.ProgressBar1->value());
    }
    const std::vector<int> expected = {1, 2, 3, 4, 5, 6, 7, 8, 9,  10, 0, 1,
                                       2, 3, 4, 5, 6, 7, 8, 9, 10, 0,  1};
    EXPECT_EQ(seen, expected);
}

TEST(FormWait, EachShowStartsTheBarAgain) {
    TFormWait wait;
    wait.LabelWait->setText(QStringLiteral("Chargement de l'archive."));
    wait.show();
    for (int i = 0; i < 6; ++i)
        wait.Timer1Timer();
    wait.Close();
    EXPECT_FALSE(wait.isVisible());
    // The timer goes on while the window is hidden.
    EXPECT_TRUE(wait.Timer1->isActive());
    wait.Timer1Timer();
    EXPECT_EQ(wait.ProgressBar1->value(), 7);

    wait.show();
    wait.Update();
    EXPECT_TRUE(wait.isVisible());
    EXPECT_EQ(wait.ProgressBar1->value(), 0);
    EXPECT_EQ(wait.LabelWait->text(), QStringLiteral("Chargement de l'archive."));
}

TEST(FormWait, TimerTicksEveryTenthOfASecondFromCreation) {
    TFormWait wait;
    EXPECT_EQ(wait.Timer1->interval(), 100);
    EXPECT_TRUE(wait.Timer1->isActive());
    QEventLoop loop;
    int ticks = 0;
    QObject::connect(wait.Timer1, &QTimer::timeout, &loop, [&] {
        if (++ticks == 2)
            loop.quit();
    });
    loop.exec();
    EXPECT_EQ(wait.ProgressBar1->value(), 2);
}

TEST(FormWait, OnlyTheCallersCloseIt) {
    TFormWait wait;
    const Qt::WindowFlags flags = wait.windowFlags();
    EXPECT_TRUE(flags & Qt::WindowStaysOnTopHint);
    // No frame of the window manager, so none of its buttons: the caption is the window's own.
    EXPECT_TRUE(flags & Qt::FramelessWindowHint);
    EXPECT_TRUE(flags & Qt::WindowDoesNotAcceptFocus);
    EXPECT_EQ(wait.Client->size(), QSize(290, 100));
    const auto* caption = wait.findChild<platform::ui::CaptionBar*>(QStringLiteral("Caption"));
    ASSERT_NE(caption, nullptr);
    EXPECT_TRUE(caption->Text().isEmpty());

    wait.show();
    EXPECT_EQ(caption->geometry().bottom() + 1, wait.Client->y());
    EXPECT_FALSE(wait.close());
    EXPECT_TRUE(wait.isVisible());
    wait.Close();
    EXPECT_FALSE(wait.isVisible());
}

// Always in front, the window would cover a dialog opened during the work (a box, the rename
// dialog): it steps aside while one is up, and its callers still see it as shown.
TEST(FormWait, StepsAsideWhileAModalDialogIsUp) {
    TFormWait wait;
    wait.show();
    for (const bool closedMeanwhile : {false, true}) {
        SCOPED_TRACE(closedMeanwhile ? "closed by its caller meanwhile" : "left shown");
        bool hiddenDuringDialog = false;
        bool shownDuringDialog = false;
        platform::ui::ActOnNextModal([&](QWidget* modal) {
            hiddenDuringDialog = !wait.isVisible();
            shownDuringDialog = wait.Shown();
            if (closedMeanwhile)
                wait.Close();
            static_cast<QDialog*>(modal)->accept();
        });
        QDialog dialog;
        dialog.exec();
        QApplication::processEvents();
        EXPECT_TRUE(hiddenDuringDialog);
        EXPECT_TRUE(shownDuringDialog);
        EXPECT_EQ(wait.isVisible(), !closedMeanwhile);
        EXPECT_EQ(wait.Shown(), !closedMeanwhile);
    }
}

// Shown while a dialog is up (the work runs from it), the window comes back as soon as the box
// it stepped aside for is closed, though that dialog stays.
TEST(FormWait, ComesBackWhenItsBoxClosesUnderAnotherDialog) {
    TFormWait wait;
    bool backUnderTheDialog = false;
    platform::ui::ActOnNextModal([&](QWidget* outer) {
        wait.show();
        platform::ui::ActOnNextModal(
            [&](QWidget* box) {
                EXPECT_FALSE(wait.isVisible());
                static_cast<QDialog*>(box)->accept();
            },
            outer);
        QDialog box(outer);
        box.exec();
        QApplication::processEvents();
        backUnderTheDialog = wait.isVisible();
        static_cast<QDialog*>(outer)->accept();
    });
    QDialog dialog;
    dialog.exec();
    EXPECT_TRUE(backUnderTheDialog);
}
