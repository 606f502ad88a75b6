/*
 * Tests the desktop glue: the busy cursor, the icon theme, Qt file dialogs built from a
 * FileDialogRequest, and ShellOpenAsync and ShellOpenFileAsync, which start an opener for a
 * document and report its verdict later through the event loop. HeldOpener gives documents whose
 * opener waits until Release and then exits with the given code; the tests expect exit 0 to give
 * ShellOk, 2 ShellFileNotFound and 3 ShellNoAssociation. Each pending opening keeps a child object
 * named "OpenerWatch" under its context object, and the tests check that these go away and that no
 * child process is left. Every wait is bounded by kHangGuardMs.
 */
#include "common/HangGuard.h"
#include "common/HeldOpener.h"
#include "common/TempDir.h"
#include "platform/MessageService.h"
#include "platform/Shell.h"
#include "platform/ui/Desktop.h"
#include "platform/ui/ModalDriver.h"
#include "platform/ui/QtFileDialogService.h"

#include <QApplication>
#include <QEventLoop>
#include <QFileDialog>
#include <QIcon>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <sys/wait.h>
#include <vector>

using platform::ui::FileDialogRequest;

// Two calls with true and one with false leave no override cursor, so the busy cursor is not
// stacked the way Qt's override cursors are.
TEST(BusyCursor, IsAStateNotACount) {
    platform::ui::SetBusyCursor(true);
    platform::ui::SetBusyCursor(true);
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    platform::ui::SetBusyCursor(false);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_FALSE(platform::ui::BusyCursorShown());
    // A second false with no cursor set changes nothing.
    platform::ui::SetBusyCursor(false);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST(IconTheme, AdwaitaOnlyWhenTheDesktopNamesNone) {
    const QString saved = QIcon::themeName();
    // An empty theme and "hicolor" both become Adwaita; a theme the desktop names, such as breeze,
    // is kept.
    for (const auto& [before, after] : {std::pair<QString, QString>{"", "Adwaita"},
                                        {"hicolor", "Adwaita"},
                                        {"breeze", "breeze"}}) {
        QIcon::setThemeName(before);
        platform::ui::EnsureIconTheme();
        EXPECT_EQ(QIcon::themeName(), after);
    }
    // Restored so later tests see the theme they started with.
    QIcon::setThemeName(saved);
}

TEST(QtFileDialogs, DialogFollowsTheRequest) {
    FileDialogRequest save;
    save.kind = FileDialogRequest::Kind::Save;
    save.title = "Enregistrer l'archive sous...";
    save.filter = "Archives Vandrel (*.qmz);;Tous les fichiers (*)";
    save.defaultExt = "qmz";
    std::unique_ptr<QFileDialog> s(platform::ui::QtFileDialogService::BuildDialog(save));
    EXPECT_EQ(s->windowTitle(), QStringLiteral("Enregistrer l'archive sous..."));
    EXPECT_EQ(s->acceptMode(), QFileDialog::AcceptSave);
    // The command asks its own question before it replaces a file.
    EXPECT_TRUE(s->testOption(QFileDialog::DontConfirmOverwrite));
    // The filter string is split on ";;" into one name filter per part.
    EXPECT_EQ(s->nameFilters(), (QStringList{"Archives Vandrel (*.qmz)", "Tous les fichiers (*)"}));
    EXPECT_EQ(s->defaultSuffix(), QStringLiteral("qmz"));

    FileDialogRequest folder;
    folder.kind = FileDialogRequest::Kind::Folder;
    std::unique_ptr<QFileDialog> f(platform::ui::QtFileDialogService::BuildDialog(folder));
    EXPECT_EQ(f->fileMode(), QFileDialog::Directory);
    EXPECT_TRUE(f->testOption(QFileDialog::ShowDirsOnly));
}

TEST(QtFileDialogs, RunGivesTheChosenPathOrNothing) {
    TempFolder dir;
    FileDialogRequest request;
    request.kind = FileDialogRequest::Kind::Save;
    request.initialDir = dir.path();
    request.fileName = "sauvegarde été";
    request.defaultExt = "qmz";
    platform::ui::QtFileDialogService service;

    platform::ui::ActOnNextModal([](QWidget* modal) { static_cast<QDialog*>(modal)->accept(); });
    EXPECT_EQ(service.Run(request), dir.path() + "sauvegarde été.qmz");

    platform::ui::ActOnNextModal([](QWidget* modal) { static_cast<QDialog*>(modal)->reject(); });
    // A rejected dialog gives no path at all, not an empty one.
    EXPECT_EQ(service.Run(request), std::nullopt);

    // An open dialog told so takes a name that does not exist.
    FileDialogRequest open;
    open.kind = FileDialogRequest::Kind::Open;
    open.mustExist = false;
    open.initialDir = dir.path();
    open.fileName = "absente";
    open.filter = "Fichiers QMZ (*.qmz)";
    open.defaultExt = "qmz";
    platform::ui::ActOnNextModal([](QWidget* modal) { static_cast<QDialog*>(modal)->accept(); });
    // With mustExist false the missing name is accepted, and the default extension is still added:
    // "absente" becomes "absente.qmz".
    EXPECT_EQ(service.Run(open), dir.path() + "absente.qmz");
}

namespace {

// Runs the event loop until the condition holds, half a minute at most.
bool RunEventsUntil(const std::function<bool()>& done) {
    // qWaitFor keeps processing events while it polls and returns false if the time runs out.
    return QTest::qWaitFor(done, kHangGuardMs);
}

bool WatchesLeft(const QObject& context) {
    // No watch left under the context means every opening started with it has been settled.
    return !context.findChildren<QObject*>(QStringLiteral("OpenerWatch")).isEmpty();
}

bool NoChildLeft() {
    int status = 0;
    // waitpid on any child fails with ECHILD only when the process has no children at all, so
    // every opener has also been reaped, not just ended.
    return ::waitpid(-1, &status, WNOHANG) == -1 && errno == ECHILD;
}

} // namespace

TEST(ShellOpenAsync, TheEventLoopRunsWhileTheOpenerDecides) {
    HangGuard guard;
    TempFolder dir;
    HeldOpener opener(dir);
    const std::string doc = opener.Document("page.htm", 2);
    QObject context;
    std::vector<int> verdicts;

    // The callback cannot have run yet: the opener is still held, so the call must have returned
    // without waiting for it.
    platform::ui::ShellOpenAsync(doc, "", &context, [&](int code) { verdicts.push_back(code); });
    EXPECT_TRUE(verdicts.empty()) << "the call waited for the opener";
    // Only the turning event loop lets the opener go.
    int ticks = 0;
    QTimer ticker;
    // The release comes after five 10 ms ticks, which only happen while the event loop turns; the
    // verdict is therefore delivered through the loop.
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        if (++ticks == 5)
            opener.Release(doc);
    });
    ticker.start(10);
    ASSERT_TRUE(RunEventsUntil([&] { return !verdicts.empty(); }));
    EXPECT_GE(ticks, 5);
    EXPECT_TRUE(opener.Ended(doc));
    // The opener exited with 2, which gives ShellFileNotFound.
    EXPECT_EQ(verdicts, std::vector<int>{platform::ShellFileNotFound});
    EXPECT_TRUE(RunEventsUntil([&] { return !WatchesLeft(context); }));
    EXPECT_TRUE(NoChildLeft());
}

TEST(ShellOpenAsync, EachOpeningGetsItsOwnVerdictWhenItsOpenerEnds) {
    HangGuard guard;
    TempFolder dir;
    HeldOpener opener(dir);
    const std::string shown = opener.Document("shown.htm", 0);
    const std::string refused = opener.Document("refused.htm", 3);
    const std::string missing = opener.Document("missing.htm", 2);
    QObject context;
    std::vector<std::pair<std::string, int>> verdicts;
    for (const std::string& doc : {shown, refused, missing})
        platform::ui::ShellOpenAsync(
            doc, "", &context, [&verdicts, doc](int code) { verdicts.emplace_back(doc, code); });

    // Released in a different order from the one they were started in; each verdict arrives after
    // its own release, so verdicts follow each opener's end rather than the order of the calls.
    for (const std::string& doc : {missing, shown, refused}) {
        const std::size_t before = verdicts.size();
        opener.Release(doc);
        ASSERT_TRUE(RunEventsUntil([&] { return verdicts.size() > before; }));
        EXPECT_EQ(verdicts.back().first, doc);
    }
    const std::vector<std::pair<std::string, int>> expected = {
        {missing, platform::ShellFileNotFound},
        {shown, platform::ShellOk},
        {refused, platform::ShellNoAssociation},
    };
    EXPECT_EQ(verdicts, expected);
}

TEST(ShellOpenAsync, AnOpenerStillBusyAtTheDeadlineCountsAsShowingTheFile) {
    HangGuard guard;
    TempFolder dir;
    HeldOpener opener(dir);
    const std::string doc = opener.Document("page.htm", 3);
    // A 50 ms deadline; the opener here never ends before it. It is set back to 0 before the
    // assertions so that a failing check cannot leave the short deadline to other tests.
    platform::SetOpenerVerdictMs(50);
    QObject context;
    std::vector<int> verdicts;

    platform::ui::ShellOpenAsync(doc, "", &context, [&](int code) { verdicts.push_back(code); });
    const bool decided = RunEventsUntil([&] { return !verdicts.empty(); });
    platform::SetOpenerVerdictMs(0);
    ASSERT_TRUE(decided);
    EXPECT_FALSE(opener.Ended(doc));
    // Still running at the deadline, the opener counts as showing the file, so the verdict is
    // ShellOk although it will later exit with 3.
    EXPECT_EQ(verdicts, std::vector<int>{platform::ShellOk});
    // Its failure after the deadline reaches nobody.
    opener.Release(doc);
    ASSERT_TRUE(RunEventsUntil([&] { return opener.Ended(doc); }));
    // Leaves time for a late verdict to arrive if one were still sent.
    QTest::qWait(200);
    EXPECT_EQ(verdicts.size(), 1u);
    EXPECT_FALSE(WatchesLeft(context));
}

TEST(ShellOpenAsync, AContextGoneFirstHearsNothingAndLeavesNothing) {
    HangGuard guard;
    TempFolder dir;
    HeldOpener opener(dir);
    const std::string doc = opener.Document("page.htm", 3);
    bool called = false;
    auto context = std::make_unique<QObject>();

    platform::ui::ShellOpenAsync(doc, "", context.get(), [&](int) { called = true; });
    ASSERT_TRUE(WatchesLeft(*context));
    // The context is destroyed while its opener is still held: the callback must never run, and
    // the opener must still be reaped once it ends.
    context.reset();
    opener.Release(doc);
    ASSERT_TRUE(RunEventsUntil([&] { return opener.Ended(doc); }));
    QTest::qWait(200);
    EXPECT_FALSE(called);
    EXPECT_TRUE(NoChildLeft());
}

TEST(ShellOpenFileAsync, AFailureBoxComesWithTheVerdictAndASuccessShowsNone) {
    HangGuard guard;
    TempFolder dir;
    HeldOpener opener(dir);
    platform::ScriptedMessageService boxes;
    platform::ScopedMessageService use(&boxes);
    // Each case pairs the opener's exit code with the box text expected for it, empty when no box
    // should appear.
    const struct {
        const char* folder;
        int exit;
        std::string box; // "" for none
    } cases[] = {
        {"Help3", 3, "Aucune extension n'est associée à ce fichier"},
        {"Help2", 2, "Impossible de trouver le fichier page.htm"},
        {"Help0", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        boxes.Clear();
        // Each case uses its own folder so that its document and opener stay apart from the
        // others.
        const std::string doc = opener.Document(std::string(c.folder) + "/page.htm", c.exit);
        QObject context;
        platform::ui::ShellOpenFileAsync("page.htm", dir / c.folder, &context);
        EXPECT_TRUE(boxes.Boxes().empty()) << "a box before the opener's verdict";
        opener.Release(doc);
        // Waits for the watch to go rather than for the opener to end, since the box comes when
        // the verdict is handled.
        ASSERT_TRUE(RunEventsUntil([&] { return !WatchesLeft(context); }));
        EXPECT_TRUE(opener.Ended(doc));
        if (c.box.empty()) {
            EXPECT_TRUE(boxes.Boxes().empty());
            continue;
        }
        ASSERT_EQ(boxes.Boxes().size(), 1u);
        EXPECT_EQ(boxes.Boxes()[0].text, c.box);
        EXPECT_EQ(boxes.Boxes()[0].type, platform::MsgType::Error);
        EXPECT_EQ(boxes.Boxes()[0].buttons, platform::mbOK);
    }

    // What is known at the start is shown before the call returns, as before.
    boxes.Clear();
    QObject context;
    // The NoHelp folder is never created, so the path is known to be bad before any opener starts:
    // the box is shown at once and no watch is made.
    platform::ui::ShellOpenFileAsync("page.htm", dir / "NoHelp", &context);
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].text, "Le chemin d'accès n'est pas valide " + dir / "NoHelp");
    EXPECT_FALSE(WatchesLeft(context));
}
