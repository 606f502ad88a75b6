// How the progress dialog looks before and during a run: what the user sees of its bars.
#include "DialogTestFixture.h"

#include "archiver/dialogs/Progress.h"

#include <QImage>
#include <QProgressBar>

namespace {

QImage Drawn(QWidget& widget) {
    return widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

} // namespace

class ProgressLook : public DialogTest {
protected:
    TFormProgress progress{host};
};

// A one-row archive sets the overall bar to 0..0: an empty bar, not Qt's moving busy stripes.
TEST_F(ProgressLook, OverallBarOfAOneRowArchiveIsDrawnEmpty) {
    QProgressBar* bar = progress.ProgressBar;
    // Beside it, so that both are drawn on the same background in the same font.
    QProgressBar empty(bar->parentWidget());
    empty.setRange(0, 100);
    empty.setValue(0);
    empty.setFormat(QString());
    const struct {
        const char* what;
        int max;
        int value;
        bool emptyLook;
    } cases[] = {
        {"range 0..0", 0, 0, true},
        {"range 0..4 at 0", 4, 0, true},
        {"range 0..4 at 2", 4, 2, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        bar->setRange(0, c.max);
        bar->setValue(c.value);
        bar->setFormat(QString());
        const QImage shown = Drawn(*bar);
        empty.resize(bar->size());
        EXPECT_EQ(shown == Drawn(empty), c.emptyLook);
    }
}
