#include "MainFixture.h"

#include "common/HangGuard.h"
#include "common/HeldOpener.h"
#include "ui/PaintCounter.h"

#include <QEventLoop>
#include <QTimer>

#include <functional>

namespace {

// Runs the event loop until the condition holds, for a bounded number of short waits.
bool RunEventsUntil(const std::function<bool()>& done, int turns = 3000) {
    for (int i = 0; i < turns && !done(); ++i) {
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return done();
}

class HelpOpener : public MainFixture {};

} // namespace

TEST_F(HelpOpener, TheWindowPaintsAndTakesCommandsUntilTheOpenerFailsThenTheBoxComes) {
    HangGuard guard;
    HeldOpener opener(exe);
    const std::string page = opener.Document("Help/index.htm", 3);
    TMainVandrel2002& w = Window();
    ASSERT_TRUE(w.HelpPresent);
    ASSERT_TRUE(ShowActive(w));
    PaintCounter paints;
    w.installEventFilter(&paints);

    w.Command("FileHelp")->trigger();
    EXPECT_TRUE(boxes.Boxes().empty()) << "F1 waited for the opener";
    EXPECT_FALSE(w.Busy());
    EXPECT_TRUE(w.RunExclusive([] {})) << "a command was refused while the opener ran";

    // The opener is let go only once the window has repainted a few times.
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        w.update();
        if (paints.paints >= 3)
            opener.Release(page);
    });
    ticker.start(10);
    ASSERT_TRUE(RunEventsUntil([&] { return !boxes.Boxes().empty(); }));
    ticker.stop();
    EXPECT_TRUE(opener.Ended(page));
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].type, platform::MsgType::Error);
    EXPECT_EQ(boxes.Boxes()[0].text, "Aucune extension n'est associée à ce fichier");
    EXPECT_TRUE(errors.empty());
}

TEST_F(HelpOpener, AWindowClosedBeforeTheVerdictHearsNothingOfIt) {
    HangGuard guard;
    HeldOpener opener(exe);
    const std::string page = opener.Document("Help/index.htm", 3);
    TMainVandrel2002& w = Window();
    ASSERT_TRUE(w.HelpPresent);

    w.Command("FileHelp")->trigger();
    DestroyWindow();
    opener.Release(page);
    ASSERT_TRUE(RunEventsUntil([&] { return opener.Ended(page); }));
    RunEventsUntil([] { return false; }, 20);
    EXPECT_TRUE(boxes.Boxes().empty());
    EXPECT_TRUE(errors.empty());
}
