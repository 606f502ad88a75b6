/*
 * Drives the options dialog through RunOptionsDialog and through a bare TFormOptions, checking
 * what it shows, what it writes to Orlimet.cfg in the programs' folder, and how it installs,
 * removes and restarts the scheduler. FormOptionsTest points the XDG config and runtime variables
 * at its own temp folders, routes error boxes into errors, and gives the session a programs'
 * folder with a blank in its name. Each dialog run arms OnOptions before RunOptionsDialog, since
 * the modal dialog blocks until the armed callback clicks a button. StandInScheduler plays a
 * scheduler already running, so tests can see whether the dialog asked it to close.
 */
#include "common/HangGuard.h"
#include "DialogTestFixture.h"

#include "archiver/dialogs/Options.h"
#include "archiver/dialogs/SchedulerControl.h"
#include "autobackup/OrlimetSettings.h"
#include "common/TempDir.h"
#include "components/HourField.h"
#include "engine/UtilFile.h"
#include "platform/Errors.h"
#include "platform/Mounts.h"
#include "platform/ui/ErrorBox.h"
#include "platform/ui/WindowClass.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QThread>
#include <QToolButton>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Narrow no-break space, the thousands separator expected in the French size texts.
const std::string nnbsp = "\u202F";

// A scheduler stand-in: listens on the scheduler's window class from a thread of its own, so
// that the blocking close message of the control is answered while the test waits on it.
class StandInScheduler : public QThread {
public:
    StandInScheduler() {
        start();
        listening = ready.get_future().get();
    }
    // quit ends the thread's event loop and wait joins the thread before the object goes away.
    ~StandInScheduler() override {
        quit();
        wait();
    }

    bool listening = false;
    std::atomic<bool> closed{false};

protected:
    void run() override {
        // The server is made inside run so it belongs to this thread and is served by the exec
        // loop below while the test thread sits in the dialog.
        platform::ui::WindowClassServer server(QString::fromLatin1(SchedulerWindowClass));
        QObject::connect(&server, &platform::ui::WindowClassServer::closeRequested,
                         [this] { closed = true; });
        ready.set_value(server.Listen());
        exec();
    }

private:
    std::promise<bool> ready;
};

// The next modal widget must be the options dialog.
void OnOptions(std::function<void(TFormOptions&)> act) {
    // A failed ASSERT returns only from this callback, so act is skipped when another widget comes
    // up.
    platform::ui::ActOnNextModal([act = std::move(act)](QWidget* modal) {
        auto* form = qobject_cast<TFormOptions*>(modal);
        ASSERT_NE(form, nullptr);
        act(*form);
    });
}

class FormOptionsTest : public DialogTest {
protected:
    void SetUp() override {
        DialogTest::SetUp();
        // The autostart entry goes under the config folder; both variables are restored in
        // TearDown.
        saveEnv("XDG_CONFIG_HOME", config.path());
        saveEnv("XDG_RUNTIME_DIR", sockets.path());
        platform::ui::SetErrorBoxHandler([this](const QString& text) { errors << text; });
        // A folder with a blank in its name; its Script subfolder is where the script chooser
        // opens.
        host.session.SetExeDir(programs / "Mes programmes/");
        std::filesystem::create_directories(host.session.ExeDir() + "Script");
        host.session.SetTempDir(programs.path());
    }
    void TearDown() override {
        platform::ui::SetErrorBoxHandler({});
        platform::SetFreeSpaceOverride({});
        // A variable that was unset before is unset again rather than set to an empty string.
        for (const auto& [name, value] : saved) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
        DialogTest::TearDown();
    }

    void saveEnv(const std::string& name, const std::string& value) {
        const char* old = std::getenv(name.c_str());
        saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        ::setenv(name.c_str(), value.c_str(), 1);
    }

    std::string cfgPath() const { return host.session.ExeDir() + "Orlimet.cfg"; }
    std::string entryPath() const {
        return config.path() + "autostart/Automate de Vandrel.desktop";
    }

    // A scheduler program that records the folder it was started in.
    std::string writeStandInProgram() const {
        const std::string exe = host.session.ExeDir() + "Orlimet";
        // pwd goes to a temporary file that is then moved, so once "started" exists its content is
        // complete.
        std::ofstream(exe) << "#!/bin/sh\npwd > started.tmp && mv started.tmp started\n";
        ::chmod(exe.c_str(), 0755);
        return exe;
    }

    bool run(std::function<void(TFormOptions&)> act) {
        OnOptions(std::move(act));
        // The three callbacks apply the chosen temp folder and date-comment flag to the session
        // and record help pages; the result is true after OK and false after Cancel.
        return RunOptionsDialog(
            host, host.session.ExeDir(), host.session.DateComment(),
            [this](const std::string& folder) { host.session.SetTempDir(folder); },
            [this](bool on) { host.session.SetDateComment(on); },
            [this](const std::string& page) { helpPages.push_back(page); });
    }

    TempFolder programs;
    TempFolder config;
    TempFolder sockets;
    QStringList errors;
    std::vector<std::string> helpPages;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

} // namespace

TEST_F(FormOptionsTest, FirstUseStartsEmptyAndOkCreatesTheSharedFile) {
    ASSERT_TRUE(run([](TFormOptions& f) {
        EXPECT_EQ(f.windowTitle(), "Options");
        EXPECT_EQ(f.PageControl1->currentIndex(), 0);
        EXPECT_EQ(f.EditArchAuto->text(), "");
        EXPECT_EQ(f.EditScriptAuto->text(), "");
        EXPECT_EQ(f.EditHeure->text(), "");
        EXPECT_EQ(f.ComboJour->currentText(), "Tous les jours");
        EXPECT_FALSE(f.CheckExecuteAuto->isChecked());
        EXPECT_EQ(f.EditFileName->text(), "Aucun fichier ouvert");
        EXPECT_EQ(f.LabelSizeArchive->text(), "");
        EXPECT_TRUE(f.LabelSpace->text().startsWith("- Espace libre : "));
        f.ButtonHelp->click();
        f.ButtonOk->click();
    }));
    // Help opens option.htm without closing the dialog, since OK is still clicked after it.
    EXPECT_EQ(helpPages, std::vector<std::string>{"option.htm"});
    // Every section in the order of the writes, each key once.
    EXPECT_EQ(ReadWholeFile(cfgPath()),
              "[Archive]\r\nAuto_Arch=\r\n\r\n[Script]\r\nAuto_Script=\r\n\r\n"
              "[Execute]\r\nAuto_Exec=0\r\n\r\n[Periode]\r\nFJour=0\r\n\r\n"
              "[Heure]\r\nFHeure=\r\n");
    // The execute box was off, so no autostart entry is made.
    EXPECT_FALSE(std::filesystem::exists(entryPath()));
    EXPECT_TRUE(messages.Boxes().empty());
}

TEST_F(FormOptionsTest, ConfirmedSettingsRoundTrip) {
    const std::string archive = programs.write("Sauvegarde du lundi.qmz", "x");
    const std::string script = programs.write("Mes programmes/Script/Liste.wnx", "y");
    const std::string newFolder = programs / "travail";
    std::filesystem::create_directories(newFolder);
    // Day 3 must show as "Le mercredi", and the date box starts checked from the session.
    autobackup::SaveOrlimetSettings(cfgPath(), {archive, script, false, 3, "07:05"});

    files.Answer(newFolder); // the work folder, chosen without its trailing "/"
    ASSERT_TRUE(run([&](TFormOptions& f) {
        EXPECT_EQ(f.EditArchAuto->text().toStdString(), archive);
        EXPECT_EQ(f.EditScriptAuto->text().toStdString(), script);
        EXPECT_EQ(f.ComboJour->currentText(), "Le mercredi");
        EXPECT_EQ(f.EditHeure->text(), "07:05");
        EXPECT_TRUE(f.CheckDate->isChecked());
        f.SpeedBDir->click();
        // The chosen folder comes back with a trailing slash, and that form reaches the session.
        EXPECT_EQ(f.EditDir->text().toStdString(), newFolder + "/");
        EXPECT_TRUE(f.LabelSpace->text().startsWith("Espace libre : "));
        f.CheckDate->setChecked(false);
        // Day 7 and an hour of "9", which the write turns into "09:00".
        f.ComboJour->setCurrentIndex(7);
        f.EditHeure->setText("9");
        f.ButtonOk->click();
    }));
    EXPECT_EQ(host.session.TempDir(), newFolder + "/");
    EXPECT_FALSE(host.session.DateComment());
    const auto stored = autobackup::LoadOrlimetSettings(cfgPath());
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->Auto_Arch, archive);
    EXPECT_EQ(stored->Auto_Script, script);
    EXPECT_FALSE(stored->Auto_Exec);
    EXPECT_EQ(stored->FJour, 7);
    EXPECT_EQ(stored->FHeure, "09:00");
    ASSERT_EQ(files.Requests().size(), 1u);
    EXPECT_EQ(files.Requests()[0].title, "Sélectionner un dossier temporaire");
}

TEST_F(FormOptionsTest, CancelChangesNothing) {
    autobackup::SaveOrlimetSettings(cfgPath(), {"", "", false, 2, "10:00"});
    const std::string before = ReadWholeFile(cfgPath());
    const std::string folder = host.session.TempDir();
    // Defaults, the date box and the day are all changed and then dropped: Cancel returns false
    // and the config file stays byte for byte.
    EXPECT_FALSE(run([](TFormOptions& f) {
        f.ButtonDefaut->click();
        f.CheckDate->setChecked(false);
        f.ComboJour->setCurrentIndex(5);
        f.ButtonCancel->click();
    }));
    EXPECT_EQ(host.session.TempDir(), folder);
    EXPECT_TRUE(host.session.DateComment());
    EXPECT_EQ(ReadWholeFile(cfgPath()), before);
}

TEST_F(FormOptionsTest, StoredSettingsAreShownByTheDialogsRules) {
    const std::string archive = programs.write("a.qmz", "x");
    const std::string script = programs.write("s.wnx", "y");
    struct Case {
        const char* what;
        std::optional<autobackup::OrlimetSettings> stored;
        std::string arch, list, hour;
        bool on;
        int day;
    };
    // A stored path that no longer exists empties its field and also unchecks the execute box;
    // days 9 and -1 show as 0; the hour is shown as stored, even an unnormalised "8".
    const Case cases[] = {
        {"no file", std::nullopt, "", "", "", false, 0},
        {"all valid", autobackup::OrlimetSettings{archive, script, true, 7, "20:00"}, archive,
         script, "20:00", true, 7},
        {"vanished archive",
         autobackup::OrlimetSettings{programs / "gone.qmz", script, true, 1, ""}, "", script, "",
         false, 1},
        {"vanished list", autobackup::OrlimetSettings{archive, programs / "gone.wnx", true, 1, "8"},
         archive, "", "8", false, 1},
        {"day out of range", autobackup::OrlimetSettings{archive, script, false, 9, "12:30"},
         archive, script, "12:30", false, 0},
        {"negative day", autobackup::OrlimetSettings{"", "", false, -1, "12:30"}, "", "", "12:30",
         false, 0},
    };
    for (const Case& c : cases) {
        TFormOptions form(host.session.ExeDir());
        form.FillAutomatic(c.stored);
        EXPECT_EQ(form.EditArchAuto->text().toStdString(), c.arch) << c.what;
        EXPECT_EQ(form.EditScriptAuto->text().toStdString(), c.list) << c.what;
        EXPECT_EQ(form.EditHeure->text().toStdString(), c.hour) << c.what;
        EXPECT_EQ(form.CheckExecuteAuto->isChecked(), c.on) << c.what;
        EXPECT_EQ(form.ComboJour->currentIndex(), c.day) << c.what;
        // What OK would write back: the shown paths and day.
        const auto confirmed = form.ConfirmedAutomatic();
        EXPECT_EQ(confirmed.Auto_Arch, c.arch) << c.what;
        EXPECT_EQ(confirmed.FJour, c.day) << c.what;
    }
}

TEST_F(FormOptionsTest, HourIsWrittenAsHhMmOrEmptyWithItsMessage) {
    struct Case {
        const char* typed;
        const char* written;
        bool message;
    };
    // A bare hour gains ":00" and single digits gain a zero; an empty minute, hour 24 or minute 60
    // writes an empty hour and shows BadHourMessage, while an empty text writes empty with no box.
    const Case cases[] = {
        {"", "", false},     {"9", "09:00", false}, {"7:5", "07:05", false},   {"12:", "", true},
        {"24:00", "", true}, {"12:60", "", true},   {"23:59", "23:59", false},
    };
    for (const Case& c : cases) {
        // Cleared per case so BoxTexts holds only this case's box.
        messages.Clear();
        TFormOptions form(host.session.ExeDir());
        form.FillAutomatic(std::nullopt);
        form.EditHeure->setText(QString::fromLatin1(c.typed));
        EXPECT_EQ(form.ConfirmedAutomatic().FHeure, c.written) << c.typed;
        EXPECT_EQ(BoxTexts(), c.message ? std::vector<std::string>{platform::ui::BadHourMessage}
                                        : std::vector<std::string>{})
            << c.typed;
    }
}

TEST_F(FormOptionsTest, ArchiveAndListAreChosenAndRemoved) {
    TFormOptions form(host.session.ExeDir());
    form.FillAutomatic(std::nullopt);

    // Removing from an empty field asks nothing.
    form.ButtonNulArch->click();
    form.ButtonNullScript->click();
    EXPECT_TRUE(messages.Boxes().empty());

    // Answers are used in order: the first by the archive chooser, the second by the script
    // chooser.
    files.Answer("/data/Sauvegarde.qmz");
    files.Answer("/data/Liste.wnx");
    form.ButtonChangeArch->click();
    form.ButtonChangeScript->click();
    EXPECT_EQ(form.EditArchAuto->text(), "/data/Sauvegarde.qmz");
    EXPECT_EQ(form.EditScriptAuto->text(), "/data/Liste.wnx");
    ASSERT_EQ(files.Requests().size(), 2u);
    EXPECT_EQ(files.Requests()[0].title, "Ouvrir une archive QMZ");
    EXPECT_EQ(files.Requests()[0].defaultExt, "qmz");
    EXPECT_EQ(files.Requests()[1].title, "Ouvrir un fichier script");
    EXPECT_EQ(files.Requests()[1].initialDir, host.session.ExeDir() + "Script");
    // The main window's open dialog, whose chosen name need not exist.
    EXPECT_FALSE(files.Requests()[0].mustExist);
    EXPECT_FALSE(files.Requests()[1].mustExist);

    // A cancelled choice keeps the field.
    files.Answer(std::nullopt);
    form.ButtonChangeArch->click();
    EXPECT_EQ(form.EditArchAuto->text(), "/data/Sauvegarde.qmz");

    // Removal asks first; Cancel keeps the field, OK empties it, and each question is one box.
    messages.Answer(platform::ModalResult::Cancel);
    form.ButtonNulArch->click();
    EXPECT_EQ(form.EditArchAuto->text(), "/data/Sauvegarde.qmz");
    messages.Answer(platform::ModalResult::OK);
    form.ButtonNulArch->click();
    EXPECT_EQ(form.EditArchAuto->text(), "");
    messages.Answer(platform::ModalResult::OK);
    form.ButtonNullScript->click();
    EXPECT_EQ(form.EditScriptAuto->text(), "");
    EXPECT_EQ(BoxTexts(), (std::vector<std::string>{"Retirer l'archive ?", "Retirer l'archive ?",
                                                    "Retirer le script ?"}));
    EXPECT_EQ(form.ConfirmedAutomatic().Auto_Arch, "");
}

TEST_F(FormOptionsTest, SizesAreShownInFrenchUnits) {
    // Ko here is 1000 bytes: 1234567 / 1000 gives 1 234,57 with two decimals, and the byte count
    // also shows two decimals.
    EXPECT_EQ(ArchiveSizeText(1234567), "- Taille du fichier : 1" + nnbsp + "234,57 Ko (1" + nnbsp +
                                            "234" + nnbsp + "567,00 octets)");

    struct Case {
        std::int64_t freeBytes;
        std::string shown;
    };
    // Free space is shown in whole Mo of 1,000,000 bytes, truncated: 999999 gives 0 and 1000000
    // gives 1; a negative size shows 0.
    const Case cases[] = {
        {5000000000LL, "5" + nnbsp + "000"},
        {999999, "0"},
        {1000000, "1"},
        {-1, "0"}, // no file system there
    };
    for (const Case& c : cases) {
        platform::SetFreeSpaceOverride([&](const std::string&) { return c.freeBytes; });
        // Passing true adds the leading "- " to the label text.
        EXPECT_EQ(FreeSpaceText("/srv/", true), "- Espace libre : " + c.shown + " Mo");
        EXPECT_EQ(FreeSpaceText("/srv/", false), "Espace libre : " + c.shown + " Mo");
    }
}

TEST_F(FormOptionsTest, OpenArchiveNameAndSizeAreShown) {
    host.session.SetArchiveFile(programs.write("Sauvegarde.qmz", std::string(1500, 'a')));
    // Cancel makes run return false; the checks inside the callback carry the test.
    ASSERT_FALSE(run([&](TFormOptions& f) {
        EXPECT_EQ(f.EditFileName->text().toStdString(), host.session.ArchiveFile());
        EXPECT_EQ(f.LabelSizeArchive->text().toStdString(),
                  "- Taille du fichier : 1,50 Ko (1" + nnbsp + "500,00 octets)");
        f.ButtonCancel->click();
    }));
}

TEST_F(FormOptionsTest, UnreadableOpenArchiveKeepsTheDialogClosed) {
    // Without read permission the open archive cannot be sized, and RunOptionsDialog throws before
    // the dialog appears; a root user could still read it.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads every file";
    host.session.SetArchiveFile(programs.write("Fermée.qmz", "x"));
    ::chmod(host.session.ArchiveFile().c_str(), 0);
    bool shown = false;
    OnOptions([&](TFormOptions& f) {
        shown = true;
        f.ButtonCancel->click();
    });
    EXPECT_THROW(RunOptionsDialog(host, host.session.ExeDir(), host.session.DateComment(), {}, {}),
                 platform::FileOpenError);
    EXPECT_FALSE(shown);
}

TEST_F(FormOptionsTest, CheckedBoxInstallsAndRestartsTheScheduler) {
    const std::string exe = writeStandInProgram();
    for (int round = 0; round < 2; ++round) {
        std::filesystem::remove(host.session.ExeDir() + "started");
        StandInScheduler running;
        ASSERT_TRUE(running.listening);
        ASSERT_TRUE(run([](TFormOptions& f) {
            f.CheckExecuteAuto->setChecked(true);
            f.ButtonOk->click();
        }));
        // OK asked the running scheduler to close, and the shell-script program started in its
        // place never listens on the window class.
        EXPECT_TRUE(running.closed) << round;
        EXPECT_FALSE(platform::ui::FindWindowClass(QString::fromLatin1(SchedulerWindowClass)));
        // The new scheduler runs in the programs' folder.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return std::filesystem::exists(host.session.ExeDir() + "started"); },
            kHangGuardMs));
        // pwd prints the folder without its trailing slash.
        EXPECT_EQ(ReadWholeFile(host.session.ExeDir() + "started"), programs / "Mes programmes\n");
    }
    // One entry, replaced each time, that starts the program by its full path.
    ASSERT_EQ(std::distance(std::filesystem::directory_iterator(config.path() + "autostart"),
                            std::filesystem::directory_iterator()),
              1);
    // Exec holds the full path in quotes, which keeps the blank of "Mes programmes" inside one
    // argument.
    const std::string entry = ReadWholeFile(entryPath());
    EXPECT_NE(entry.find("Type=Application\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("Name=Automate de Vandrel\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("Exec=\"" + exe + "\"\n"), std::string::npos) << entry;
    // No archive or list: on is written as asked; the next opening shows it off.
    EXPECT_TRUE(autobackup::LoadOrlimetSettings(cfgPath())->Auto_Exec);
    EXPECT_TRUE(messages.Boxes().empty());
}

TEST_F(FormOptionsTest, UncheckedBoxRemovesTheEntryAndClosesTheScheduler) {
    std::filesystem::create_directories(config.path() + "autostart");
    std::ofstream(entryPath()) << "[Desktop Entry]\n";
    const std::string other = config.path() + "autostart/other.desktop";
    std::ofstream(other) << "[Desktop Entry]\n";

    StandInScheduler running;
    ASSERT_TRUE(running.listening);
    ASSERT_TRUE(run([](TFormOptions& f) { f.ButtonOk->click(); }));
    EXPECT_TRUE(running.closed);
    EXPECT_FALSE(std::filesystem::exists(entryPath()));
    EXPECT_TRUE(std::filesystem::exists(other));

    // Nothing to remove and nothing running: quietly nothing.
    ASSERT_TRUE(run([](TFormOptions& f) { f.ButtonOk->click(); }));
    EXPECT_TRUE(messages.Boxes().empty());
    EXPECT_TRUE(errors.isEmpty());
}

TEST_F(FormOptionsTest, MissingSchedulerProgramOnlyWarns) {
    StandInScheduler running;
    ASSERT_TRUE(running.listening);
    // No Orlimet program is written here, so starting the scheduler fails with one warning whose
    // lines are separated by \r.
    ASSERT_TRUE(run([](TFormOptions& f) {
        f.CheckExecuteAuto->setChecked(true);
        f.ComboJour->setCurrentIndex(2);
        f.ButtonOk->click();
    }));
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{
                              "Impossible de démarrer l'automate,\rle fichier \"Orlimet\" est "
                              "introuvable,\rveuillez réinstaller le programme."});
    EXPECT_EQ(messages.Boxes()[0].type, platform::MsgType::Warning);
    // Settings written, no entry, the running scheduler left alone.
    const auto stored = autobackup::LoadOrlimetSettings(cfgPath());
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->Auto_Exec);
    EXPECT_EQ(stored->FJour, 2);
    EXPECT_FALSE(std::filesystem::exists(entryPath()));
    EXPECT_FALSE(running.closed);
}

TEST_F(FormOptionsTest, FailedSettingsWriteSkipsTheSchedulerControl) {
    // A folder in the file's place: nothing to read, and every write fails.
    std::filesystem::create_directories(cfgPath());
    std::filesystem::create_directories(config.path() + "autostart");
    std::ofstream(entryPath()) << "[Desktop Entry]\n";
    StandInScheduler running;
    ASSERT_TRUE(running.listening);
    // The folder ButtonDefaut is expected to restore as the temp folder.
    const std::string newTemp = GetTempDirectory();
    // The write failure escapes run as FileWriteError.
    EXPECT_THROW(run([](TFormOptions& f) {
                     f.ButtonDefaut->click();
                     f.CheckDate->setChecked(false);
                     f.ButtonOk->click();
                 }),
                 platform::FileWriteError);
    // The archiver's own settings are taken before the write.
    EXPECT_EQ(host.session.TempDir(), newTemp);
    EXPECT_FALSE(host.session.DateComment());
    EXPECT_TRUE(std::filesystem::exists(entryPath()));
    EXPECT_FALSE(running.closed);
}

// The client area the dialog is drawn for, with every control of both pages whole in it.
TEST_F(FormOptionsTest, ClientAreaIs375By343WithEveryControlWhole) {
    // Cancel makes run return false; each page is made current and events are processed so its
    // layout is applied before geometries are read.
    EXPECT_FALSE(run([](TFormOptions& f) {
        EXPECT_EQ(f.size(), QSize(375, 343));
        for (QWidget* page : {f.TabGeneral, f.TabAutomate}) {
            f.PageControl1->setCurrentWidget(page);
            QApplication::processEvents();
            for (QWidget* control : page->findChildren<QWidget*>()) {
                // Only visible direct children of the page are measured; nested widgets are placed
                // by their own parents.
                if (!control->isVisibleTo(page) || control->parentWidget() != page)
                    continue;
                const QSize least = control->minimumSizeHint();
                EXPECT_GE(control->height(), least.height())
                    << control->objectName().toStdString() << " squeezed";
                EXPECT_TRUE(page->rect().contains(control->geometry()))
                    << control->objectName().toStdString() << " outside its page";
            }
        }
        f.ButtonCancel->click();
    }));
}
