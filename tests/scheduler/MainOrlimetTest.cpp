/*
 * Drives the scheduler window TFormOrlimet and checks what each case leaves behind: the journal
 * under Script, the record a small shell script writes when started as the archiver, message
 * boxes, and menu and timer state. Each test writes Orlimet.cfg into the fixture's programs folder
 * and builds the form with Form(), which gives it the fixture's `now` as its clock and a chosen
 * archiver program. The tests then call handlers such as Timer1Timer or SauvegardeNowClick
 * directly rather than waiting for real ticks. Assigning `now` between calls is how a test moves
 * the clock.
 */
#include "SchedulerFixture.h"

#include "platform/Errors.h"
#include "platform/FileSys.h"
#include "platform/IniFile.h"
#include "platform/Regional.h"
#include "platform/TextFile.h"
#include "platform/ui/WindowClass.h"
#include "scheduler/MainOrlimet.h"

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTimer>

#include <sys/stat.h>

namespace {

// Eighty-two underscores; the launch test expects this line to close each journal entry.
const std::string kRule(82, '_');

// Replaces every occurrence of a token.
std::string replaced(std::string text, const std::string& token, const std::string& value) {
    // The search resumes after the inserted value, so a value that holds the token is not replaced
    // again: in "x=A;A" with "A" to "AA", the first hit at 2 gives "x=AA;A", the search resumes at
    // 4 and finds 5, giving "x=AA;AA", and the next search from 7 finds nothing.
    for (std::size_t at = text.find(token); at != std::string::npos;
         at = text.find(token, at + value.size()))
        text.replace(at, token.size(), value);
    return text;
}

} // namespace

class MainOrlimetTest : public SchedulerTest {
protected:
    // A stand-in for the archiver that records its working folder and arguments.
    std::string StandIn() const {
        // The script prints its resolved working folder (pwd -P) and then "count:arguments". It
        // writes ran.tmp and renames it to ran.txt, so a waiter that sees ran.txt always sees the
        // whole record.
        const std::string path = exeDir.write(
            "stand-in",
            "#!/bin/sh\n"
            "d=\"$(dirname \"$0\")\"\n"
            "{ pwd -P; echo \"$#:$*\"; } > \"$d/ran.tmp\" && mv \"$d/ran.tmp\" \"$d/ran.txt\"\n");
        ::chmod(path.c_str(), 0755);
        return path;
    }
    // The script finds its own folder from $0, so the record lands beside it in the programs
    // folder.
    std::string StandInRecord() const { return exeDir / "ran.txt"; }

    // The default archiver /bin/true exits at once and leaves no record, for tests that only look
    // at the journal.
    std::unique_ptr<TFormOrlimet> Form(const std::string& program = "/bin/true") {
        auto form = std::make_unique<TFormOrlimet>(exeDir.path());
        // The clock captures `this` and returns the member, so a later assignment to `now` changes
        // the time the form sees without rebuilding it.
        form->SetClock([this] { return now; });
        form->SetArchiverProgram(program);
        return form;
    }

    // This matches the "20:00" that most tests store, so a fresh form starts inside the set
    // second.
    std::time_t now = LocalTime(2024, 5, 15, 20, 0, 0); // a Wednesday
};

TEST_F(MainOrlimetTest, SettingsSwitchAutomaticBackupOnOnlyWhenEverythingReads) {
    // These are real files whose paths take the place of the A and S placeholders below.
    const std::string archive = exeDir.write("a.qmz", "x");
    const std::string list = exeDir.write("Script/l.wnx", "x");
    const std::string full = "[Archive]\r\nAuto_Arch=A\r\n[Script]\r\nAuto_Script=S\r\n"
                             "[Execute]\r\nAuto_Exec=1\r\n[Periode]\r\nFJour=3\r\n"
                             "[Heure]\r\nFHeure=20:00\r\n";
    // `hour` is the expected Hour() in seconds after midnight. An hour that does not read gives 0
    // and turns the switch off, while a missing [Heure] section keeps 20:00.
    struct Case {
        const char* what;
        std::string cfg; // "" for no file
        bool on;
        int hour;
    } cases[] = {
        {"everything set", full, true, 20 * 3600},
        {"no settings file", "", false, 0},
        {"archive gone", replaced(full, "Auto_Arch=A", "Auto_Arch=/nowhere/a.qmz"), false,
         20 * 3600},
        {"no list", replaced(full, "Auto_Script=S", "Auto_Script="), false, 20 * 3600},
        // A name holding a NUL names no file, though the name cut there does.
        {"archive name holding a NUL",
         replaced(full, "Auto_Arch=A", "Auto_Arch=" + archive + std::string("\0junk", 5)), false,
         20 * 3600},
        {"list name holding a NUL",
         replaced(full, "Auto_Script=S", "Auto_Script=" + list + std::string("\0", 1)), false,
         20 * 3600},
        {"hour present and empty", replaced(full, "=20:00", "="), false, 0},
        {"no hour section", replaced(full, "[Heure]\r\nFHeure=20:00\r\n", ""), true, 20 * 3600},
        {"hour with one-digit parts", replaced(full, "20:00", "7:5"), true, 7 * 3600 + 5 * 60},
        {"hour with seconds", replaced(full, "20:00", "20:00:30"), true, 20 * 3600 + 30},
        {"hour out of range", replaced(full, "20:00", "24:00"), false, 0},
        {"switch 2 is on", replaced(full, "Auto_Exec=1", "Auto_Exec=2"), true, 20 * 3600},
        {"switch no number", replaced(full, "Auto_Exec=1", "Auto_Exec=oui"), false, 20 * 3600},
    };
    // Each case starts with no settings file, so no case inherits the previous case's file.
    for (const Case& c : cases) {
        std::filesystem::remove(CfgPath());
        // Only "=A\r" and "=S\r" are swapped, which touches values that end a line. Cases that
        // already rewrote Auto_Arch or Auto_Script no longer hold the placeholder and keep their
        // own value.
        if (!c.cfg.empty())
            exeDir.write("Orlimet.cfg", replaced(replaced(c.cfg, "=A\r", "=" + archive + "\r"),
                                                 "=S\r", "=" + list + "\r"));
        // The form is built after the file is in place, and the checks read what it took from that
        // file.
        const auto form = Form();
        EXPECT_EQ(form->AutoExec(), c.on) << c.what;
        EXPECT_EQ(form->Hour(), c.hour) << c.what;
        // Every file in the table keeps FJour=3, so the day reads even where the switch ends up
        // off.
        if (!c.cfg.empty()) {
            EXPECT_EQ(form->Day(), 3) << c.what;
        }
    }
}

TEST_F(MainOrlimetTest, DefaultHourDoesNotReadUnderAnotherTimeSeparator) {
    // The current regional settings are kept as `french` so they can be restored right after each
    // build.
    const platform::RegionalSettings french = platform::Regional();
    platform::RegionalSettings dotted = french;
    // The time separator is the only field that differs.
    dotted.TimeSeparator = ".";
    autobackup::OrlimetSettings s = ValidSettings(0, "20:00");
    autobackup::SaveOrlimetSettings(CfgPath(), s);
    // The stored hour uses "." so that it reads under the dotted separator: 20*3600 + 15*60 =
    // 73500.
    platform::IniFile(CfgPath()).WriteString("Heure", "FHeure", "20.15");
    // The separator is switched only around the build and restored at once, which shows the form
    // reads the hour when it is built.
    platform::SetRegional(dotted);
    const auto dottedForm = Form();
    platform::SetRegional(french);
    EXPECT_TRUE(dottedForm->AutoExec());
    EXPECT_EQ(dottedForm->Hour(), 20 * 3600 + 15 * 60);

    // Without the key the fixed default "20:00" applies, which "." does not read.
    exeDir.write("Orlimet.cfg", "[Archive]\r\nAuto_Arch=" + s.Auto_Arch +
                                    "\r\n[Script]\r\nAuto_Script=" + s.Auto_Script +
                                    "\r\n[Execute]\r\nAuto_Exec=1\r\n");
    platform::SetRegional(dotted);
    const auto fallback = Form();
    platform::SetRegional(french);
    // The default text is kept as it stands even though it does not read under ".", and that
    // leaves automatic backup off.
    EXPECT_EQ(fallback->HourText(), "20:00");
    EXPECT_FALSE(fallback->AutoExec());
}

TEST_F(MainOrlimetTest, LaunchesOnlyInTheSetSecondOfTheSetDay) {
    // The journal goes under Script, which the scheduler does not create.
    MakeScriptFolder();
    // Day 0 means every day. The cases map 3 to Wednesday 15 May and 7 to Sunday 19 May, and 9
    // matches no day.
    struct Case {
        const char* what;
        int day;
        std::time_t at;
        bool launched;
    } cases[] = {
        {"every day, in the second", 0, LocalTime(2024, 5, 15, 20, 0, 0), true},
        {"every day, a second late", 0, LocalTime(2024, 5, 15, 20, 0, 1), false},
        {"every day, a second early", 0, LocalTime(2024, 5, 15, 19, 59, 59), false},
        {"every day, an hour off", 0, LocalTime(2024, 5, 15, 21, 0, 0), false},
        {"Wednesday on a Wednesday", 3, LocalTime(2024, 5, 15, 20, 0, 0), true},
        {"Wednesday on a Tuesday", 3, LocalTime(2024, 5, 14, 20, 0, 0), false},
        {"Sunday on a Sunday", 7, LocalTime(2024, 5, 19, 20, 0, 0), true},
        {"Monday on a Sunday", 1, LocalTime(2024, 5, 19, 20, 0, 0), false},
        {"a day outside the list", 9, LocalTime(2024, 5, 15, 20, 0, 0), false},
    };
    for (const Case& c : cases) {
        // A launch is detected by the journal existing, so the journal is removed before each
        // case.
        std::filesystem::remove(JournalFile());
        autobackup::SaveOrlimetSettings(CfgPath(), ValidSettings(c.day, "20:00"));
        const auto form = Form();
        // `now` is set after the build, so only the tick sees the case's time.
        now = c.at;
        form->Timer1Timer();
        EXPECT_EQ(platform::FileExists(JournalFile()), c.launched) << c.what;
    }
}

TEST_F(MainOrlimetTest, NothingHappensWhileAutomaticBackupIsOff) {
    MakeScriptFolder();
    autobackup::OrlimetSettings s = ValidSettings(0, "20:00");
    s.Auto_Exec = false;
    autobackup::SaveOrlimetSettings(CfgPath(), s);
    const auto form = Form();
    form->Timer1Timer();
    // Back up now is refused too while the switch is off. With the switch on, it runs despite
    // missing files, as a later test shows.
    form->SauvegardeNowClick();
    EXPECT_FALSE(platform::FileExists(JournalFile()));
}

TEST_F(MainOrlimetTest, LaunchStartsTheArchiverInItsFolderAndRecordsTheEntry) {
    MakeScriptFolder();
    const autobackup::OrlimetSettings s = ValidSettings(3, "20:00");
    autobackup::SaveOrlimetSettings(CfgPath(), s);
    // The recording script stands in the archiver's place so that its folder and arguments can be
    // checked.
    const auto form = Form(StandIn());
    form->Timer1Timer();

    // The archiver runs apart from the test, so the test waits for its record.
    ASSERT_TRUE(WaitFor([&] { return platform::FileExists(StandInRecord()); }));
    // pwd -P resolves links, so the expected folder is resolved as well.
    const std::string folder = std::filesystem::canonical(exeDir.path()).string();
    // A timer launch passes exactly one argument, /ORLIMET, and runs in the programs folder.
    EXPECT_EQ(ReadWholeFile(StandInRecord()), folder + "\n1:/ORLIMET\n");
    // The entry has three CRLF lines. The first gives the date in French words with hours:minutes.
    // The second gives the archive's full path in quotes and the list by file name only. The third
    // is the rule.
    EXPECT_EQ(ReadWholeFile(JournalFile()), "- Exécution le mercredi 15 mai 2024 à 20:00\r\n"
                                            "- Archive : \"" +
                                                s.Auto_Arch + "\" - Script : \"docs.wnx\"\r\n" +
                                                kRule + "\r\n");
    EXPECT_TRUE(messages.Boxes().empty());
}

TEST_F(MainOrlimetTest, OneLaunchPerSetSecondEvenWhenTwoTicksFallInIt) {
    MakeScriptFolder();
    autobackup::SaveOrlimetSettings(CfgPath(), ValidSettings(0, "20:00"));
    const auto form = Form();
    // Two ticks inside 20:00:00 still add only one entry.
    form->Timer1Timer();
    form->Timer1Timer();
    // 20:00:59 is outside the set second, so this tick adds nothing.
    now = LocalTime(2024, 5, 15, 20, 0, 59);
    form->Timer1Timer();
    // Three lines make up one entry.
    EXPECT_EQ(platform::SplitTextLines(ReadWholeFile(JournalFile())).size(), 3u);

    // The next day at the same second adds a second entry, whose first line is lines[3].
    now = LocalTime(2024, 5, 16, 20, 0, 0);
    form->Timer1Timer();
    const auto lines = platform::SplitTextLines(ReadWholeFile(JournalFile()));
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[3], "- Exécution le jeudi 16 mai 2024 à 20:00");
}

TEST_F(MainOrlimetTest, MissingFilesAtTheHourStopTheRunButNotBackUpNow) {
    MakeScriptFolder();
    const autobackup::OrlimetSettings s = ValidSettings(0, "20:00");
    autobackup::SaveOrlimetSettings(CfgPath(), s);
    const auto form = Form();
    // The switch is on while both files exist. The list is removed only after the build, so only
    // the check at the hour sees it gone.
    ASSERT_TRUE(form->AutoExec());
    std::filesystem::remove(s.Auto_Script);

    form->Timer1Timer();
    EXPECT_FALSE(platform::FileExists(JournalFile()));

    // Saturday 09:30 is outside the set second, and back up now still writes a full three-line
    // entry.
    now = LocalTime(2024, 5, 18, 9, 30, 0);
    form->SauvegardeNowClick();
    const auto lines = platform::SplitTextLines(ReadWholeFile(JournalFile()));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "- Exécution le samedi 18 mai 2024 à 09:30");
}

TEST_F(MainOrlimetTest, MissingArchiverIsReportedAndTheEntryFollows) {
    MakeScriptFolder();
    autobackup::SaveOrlimetSettings(CfgPath(), ValidSettings(0, "20:00"));
    // The form's own archiver name, which the test's programs folder does not contain.
    const auto form = Form(TFormOrlimet::ArchiverProgram);
    form->Timer1Timer();
    // The test expects exactly one error box with OK only, and the journal entry is still written
    // after it.
    ASSERT_EQ(messages.Boxes().size(), 1u);
    EXPECT_EQ(messages.Boxes()[0].type, platform::MsgType::Error);
    EXPECT_EQ(messages.Boxes()[0].buttons, unsigned(platform::mbOK));
    EXPECT_EQ(messages.Boxes()[0].text, "Impossible de trouver le fichier Vandrel");
    EXPECT_TRUE(platform::FileExists(JournalFile()));
}

TEST_F(MainOrlimetTest, ArchiverIsStartedFromTheProgramsFolderNotFromThePath) {
    // A program named like the archiver on the search path must not be the one started.
    const std::string elsewhere = exeDir.write("bin/Vandrel", "#!/bin/sh\ntouch \"$0.ran\"\n");
    ::chmod(elsewhere.c_str(), 0755);
    // PATH is saved and then narrowed to bin, which holds a program of the archiver's name. It is
    // restored right after the click.
    const std::string savedPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (exeDir / "bin").c_str(), 1);
    const auto form = Form(TFormOrlimet::ArchiverProgram);
    form->Vandrel_ExeClick();
    ::setenv("PATH", savedPath.c_str(), 1);
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Impossible de trouver le fichier Vandrel"});
    // The ".ran" file would exist only if the program on PATH had run.
    EXPECT_FALSE(platform::FileExists(elsewhere + ".ran"));
}

TEST_F(MainOrlimetTest, JournalThatCannotBeWrittenFailsAfterTheLaunch) {
    // No folder "Script": the scheduler never makes it.
    autobackup::OrlimetSettings s = ValidSettings(0, "20:00");
    // The list is moved out before Script is deleted, so the settings still name an existing list
    // and the run reaches the launch.
    std::filesystem::rename(exeDir / "Script/docs.wnx", exeDir / "docs.wnx");
    std::filesystem::remove_all(exeDir / "Script");
    s.Auto_Script = exeDir / "docs.wnx";
    autobackup::SaveOrlimetSettings(CfgPath(), s);
    const auto form = Form(StandIn());
    // The failure to write the journal surfaces as FileCreateError from the tick. The wait below
    // shows the archiver had already been started.
    EXPECT_THROW(form->Timer1Timer(), platform::FileCreateError);
    EXPECT_TRUE(WaitFor([&] { return platform::FileExists(StandInRecord()); }));
}

TEST_F(MainOrlimetTest, MenuItemsFollowTheTimerTheSwitchAndTheArchiversWindow) {
    autobackup::SaveOrlimetSettings(CfgPath(), ValidSettings(0, "20:00"));
    const auto form = Form();
    // The timer runs from construction, once a second.
    EXPECT_TRUE(form->Timer1->isActive());
    EXPECT_EQ(form->Timer1->interval(), 1000);

    QStringList items;
    // Separators are shown as "-" so the whole menu compares as one list.
    for (const QAction* a : form->PopupMenu1->actions())
        items << (a->isSeparator() ? QStringLiteral("-") : a->text());
    EXPECT_EQ(items, (QStringList{"Suspendre", "-", "Lancer Vandrel", "-", "Sauvegarder maintenant",
                                  "-", "Paramètres de sauvegarde", "-", "Quitter"}));

    // Opening the popup refreshes which items are enabled.
    form->PopupMenu1Popup();
    EXPECT_TRUE(form->Vandrel_Exe->isEnabled());
    EXPECT_TRUE(form->SauvegardeNow->isEnabled());

    // The timer is suspended, a server listening under the archiver's window class
    // TMainVandrel2002 is started, and the settings are deleted and reloaded. After that, both
    // items below are disabled.
    form->Suspendre_MenuClick();
    platform::ui::WindowClassServer archiver(QStringLiteral("TMainVandrel2002"));
    ASSERT_TRUE(archiver.Listen());
    std::filesystem::remove(CfgPath());
    form->LoadSettings();
    form->PopupMenu1Popup();
    EXPECT_FALSE(form->Timer1->isActive());
    EXPECT_EQ(form->Suspendre_Menu->text(), QStringLiteral("Redémarrer"));
    EXPECT_FALSE(form->Vandrel_Exe->isEnabled());
    EXPECT_FALSE(form->SauvegardeNow->isEnabled());

    // A second click restarts the timer and restores the caption.
    form->Suspendre_MenuClick();
    form->PopupMenu1Popup();
    EXPECT_TRUE(form->Timer1->isActive());
    EXPECT_EQ(form->Suspendre_Menu->text(), QStringLiteral("Suspendre"));
}

TEST_F(MainOrlimetTest, SuspendedTimerStillBacksUpNow) {
    MakeScriptFolder();
    autobackup::SaveOrlimetSettings(CfgPath(), ValidSettings(0, "20:00"));
    const auto form = Form();
    // Only the timer is stopped; the manual backup still runs.
    form->Suspendre_MenuClick();
    form->SauvegardeNowClick();
    EXPECT_TRUE(platform::FileExists(JournalFile()));
}

TEST_F(MainOrlimetTest, LaunchArchiverBringsARunningOneForwardOrStartsItWithoutEntry) {
    MakeScriptFolder();
    autobackup::SaveOrlimetSettings(CfgPath(), ValidSettings(0, "20:00"));
    const auto form = Form(StandIn());
    {
        platform::ui::WindowClassServer archiver(QStringLiteral("TMainVandrel2002"));
        ASSERT_TRUE(archiver.Listen());
        bool activated = false;
        QObject::connect(&archiver, &platform::ui::WindowClassServer::activateRequested,
                         [&] { activated = true; });
        // While a window of the archiver's class is listening, the click asks it to come forward
        // and starts nothing.
        form->Vandrel_ExeClick();
        EXPECT_TRUE(WaitFor([&] { return activated; }));
        EXPECT_FALSE(platform::FileExists(StandInRecord()));
    }
    // The server is gone once the block ends, so this click starts the program with no arguments
    // ("0:") and writes no journal entry, unlike a timer launch.
    form->Vandrel_ExeClick();
    ASSERT_TRUE(WaitFor([&] { return platform::FileExists(StandInRecord()); }));
    EXPECT_TRUE(ReadWholeFile(StandInRecord()).ends_with("\n0:\n"));
    EXPECT_FALSE(platform::FileExists(JournalFile()));
}

TEST_F(MainOrlimetTest, ConfirmedSettingsAreWrittenAndReloaded) {
    const autobackup::OrlimetSettings s = ValidSettings(0, "20:00");
    const auto form = Form();
    // There is no settings file yet, so the switch is off.
    EXPECT_FALSE(form->AutoExec());
    // The two chooser clicks below use these answers in order, archive first.
    files.Answer(s.Auto_Arch);
    files.Answer(s.Auto_Script);
    bool secondOpened = true;
    OnNextModal<orlimet::TFormOptions>([&](orlimet::TFormOptions& options) {
        // A second request while the dialog is open opens no second one.
        form->Sauvegarde_ParamClick();
        // FormOptions still points at the open dialog, so the nested request reuses it instead of
        // opening another.
        secondOpened = form->FormOptions != &options;
        options.NV_ChangeArchClick();
        options.NV_ChangeScriptClick();
        options.ComboJour->setCurrentIndex(5);
        options.EditHeure->setText(QStringLiteral("06:45"));
        // The switch starts unchecked on a dialog with no file, so one click turns it on.
        options.NV_ExecClick();
        options.ButtonOk->click();
    });
    form->Sauvegarde_ParamClick();
    EXPECT_FALSE(secondOpened);
    // Once the dialog has closed, the form's pointer to it is cleared.
    EXPECT_TRUE(form->FormOptions.isNull());
    EXPECT_TRUE(form->AutoExec());
    EXPECT_EQ(form->Day(), 5);
    // 6*3600 + 45*60 = 24300 seconds.
    EXPECT_EQ(form->Hour(), 6 * 3600 + 45 * 60);
    EXPECT_EQ(form->Archive(), s.Auto_Arch);
}

TEST_F(MainOrlimetTest, QuittingClosesTheWindowAndEndsTheProgram) {
    const auto form = Form();
    bool closed = false;
    QObject::connect(form.get(), &TFormOrlimet::Closed, [&] { closed = true; });
    // Quitting emits Closed before the call returns.
    form->Quitter1Click();
    EXPECT_TRUE(closed);
}
