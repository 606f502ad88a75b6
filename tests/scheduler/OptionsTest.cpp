/*
 * Checks the backup settings dialog TFormOptions, either built directly and filled by Fill or
 * opened modally through EditBackupSettings as the scheduler does it. Fill maps stored settings
 * onto the fields by rules of its own. OK writes all five keys back to Orlimet.cfg, and Cancel
 * leaves the file untouched. The fixture's scripted message boxes and file dialogs answer the
 * dialog's questions in order, and every answer queued must be used by the end of the test.
 */
#include "SchedulerFixture.h"

#include "archiver/journal/Journal.h"
#include "components/HourField.h"
#include "platform/FileSys.h"
#include "platform/ui/Text.h"
#include "scheduler/NV_Gradiant.h"
#include "scheduler/NV_Label.h"
#include "scheduler/Options.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

using orlimet::TFormOptions;

class OptionsTest : public SchedulerTest {
protected:
    // Opens the dialog as the scheduler does and lets `act` work on it; true when confirmed.
    bool Edit(std::function<void(TFormOptions&)> act) {
        // The action is queued before the dialog opens, because opening it blocks until it closes.
        OnNextModal(std::move(act));
        QPointer<TFormOptions> shown;
        // EditBackupSettings fills `shown` while the dialog is up; the test only needs the result.
        return orlimet::EditBackupSettings(exeDir.path(), shown);
    }

    // The text is converted to bytes so it can be compared with std::string paths, including
    // accented ones.
    static std::string Shown(const QLineEdit* edit) { return platform::ui::ToBytes(edit->text()); }
};

TEST_F(OptionsTest, FieldsShowTheStoredSettingsByTheDialogRules) {
    const autobackup::OrlimetSettings valid = ValidSettings(3, "07:45");
    struct Case {
        const char* what;
        // std::nullopt stands for having no settings file.
        std::optional<autobackup::OrlimetSettings> stored;
        std::string archive, list;
        bool on;
        int day;
        const char* hour;
    } cases[] = {
        {"no settings file", std::nullopt, "", "", false, 0, ""},
        {"everything set", valid, valid.Auto_Arch, valid.Auto_Script, true, 3, "07:45"},
        {"archive gone",
         [&] {
             // An archive that no longer exists empties its field and turns the switch off. The
             // list, day and hour are kept.
             auto s = valid;
             s.Auto_Arch = exeDir / "gone.qmz";
             return s;
         }(),
         "", valid.Auto_Script, false, 3, "07:45"},
        {"day outside the list",
         [&] {
             // A day outside the list selects index 0 and leaves the switch on.
             auto s = valid;
             s.FJour = 9;
             return s;
         }(),
         valid.Auto_Arch, valid.Auto_Script, true, 0, "07:45"},
        {"hour kept as stored",
         [&] {
             // The hour is shown exactly as stored, even when it does not read.
             auto s = valid;
             s.FHeure = "25:99";
             return s;
         }(),
         valid.Auto_Arch, valid.Auto_Script, true, 3, "25:99"},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh dialog, so no field keeps a value from an earlier case.
        TFormOptions form(exeDir.path());
        form.Fill(c.stored);
        EXPECT_EQ(Shown(form.EditArchAuto), c.archive) << c.what;
        EXPECT_EQ(Shown(form.EditScriptAuto), c.list) << c.what;
        EXPECT_EQ(form.CheckExecuteAuto->isChecked(), c.on) << c.what;
        EXPECT_EQ(form.ComboJour->currentIndex(), c.day) << c.what;
        EXPECT_EQ(Shown(form.EditHeure), c.hour) << c.what;
    }
}

TEST_F(OptionsTest, OkWithoutSettingsFileWritesAllFiveKeysInOrder) {
    EXPECT_TRUE(Edit([](TFormOptions& f) {
        // With no file, the day shows "Tous les jours" and the hour is empty.
        EXPECT_EQ(f.ComboJour->currentText(), QStringLiteral("Tous les jours"));
        EXPECT_TRUE(f.EditHeure->text().isEmpty());
        f.ButtonOk->click();
    }));
    // Each section is followed by a blank line except the last. The unchecked switch is written as
    // 0 and empty fields as empty values.
    EXPECT_EQ(ReadWholeFile(CfgPath()),
              "[Archive]\r\nAuto_Arch=\r\n\r\n[Script]\r\nAuto_Script=\r\n\r\n"
              "[Execute]\r\nAuto_Exec=0\r\n\r\n[Periode]\r\nFJour=0\r\n\r\n"
              "[Heure]\r\nFHeure=\r\n");
}

TEST_F(OptionsTest, SettingsRoundTripThroughTheDialog) {
    autobackup::OrlimetSettings s = ValidSettings(9, "7:5");
    // A path with a space and accented letters must come back unchanged.
    s.Auto_Arch = exeDir.write("Mes archives/été 2024.qmz", "x");
    autobackup::SaveOrlimetSettings(CfgPath(), s);
    EXPECT_TRUE(Edit([](TFormOptions& f) { f.ButtonOk->click(); }));
    const auto back = autobackup::LoadOrlimetSettings(CfgPath());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->Auto_Arch, s.Auto_Arch);
    EXPECT_EQ(back->Auto_Script, s.Auto_Script);
    EXPECT_TRUE(back->Auto_Exec);
    // Day 9 was shown as index 0, so confirming writes 0.
    EXPECT_EQ(back->FJour, 0);
    // "7:5" is written back padded to two digits per part.
    EXPECT_EQ(back->FHeure, "07:05");
}

TEST_F(OptionsTest, CancelAfterChangingEverythingLeavesTheFileAlone) {
    autobackup::SaveOrlimetSettings(CfgPath(), ValidSettings(2, "20:00"));
    const std::string before = ReadWholeFile(CfgPath());
    // These two answers are taken by the confirmations of the two clearing clicks.
    messages.Answer(platform::ModalResult::OK);
    messages.Answer(platform::ModalResult::OK);
    EXPECT_FALSE(Edit([](TFormOptions& f) {
        f.NV_NulArchClick();
        f.NV_NullScriptClick();
        f.ComboJour->setCurrentIndex(6);
        f.EditHeure->setText(QStringLiteral("11:11"));
        f.NV_ExecClick();
        f.ButtonCancel->click();
    }));
    // The file must match byte for byte, since Cancel writes nothing.
    EXPECT_EQ(ReadWholeFile(CfgPath()), before);
}

TEST_F(OptionsTest, HourTypedAndConfirmedWithEnterIsNormalised) {
    EXPECT_TRUE(Edit([](TFormOptions& f) {
        f.EditHeure->setFocus();
        // Each key carries its text. Only Return gets a key code, and pressing it in the hour
        // field confirms the dialog.
        for (const char* key : {"7", ":", "5", "\r"}) {
            QKeyEvent press(QEvent::KeyPress, *key == '\r' ? int(Qt::Key_Return) : 0,
                            Qt::NoModifier, QString::fromLatin1(key));
            QApplication::sendEvent(f.EditHeure, &press);
        }
    }));
    EXPECT_EQ(autobackup::LoadOrlimetSettings(CfgPath())->FHeure, "07:05");
    EXPECT_TRUE(messages.Boxes().empty());
}

TEST_F(OptionsTest, UnreadableHourOnOkIsReportedAndWrittenEmpty) {
    autobackup::SaveOrlimetSettings(CfgPath(), ValidSettings(0, "20:00"));
    EXPECT_TRUE(Edit([](TFormOptions& f) {
        // "12:" has no minutes, so it does not read as an hour.
        f.EditHeure->setText(QStringLiteral("12:"));
        f.ButtonOk->click();
    }));
    // The bad hour is reported in a Custom box, yet the dialog still counts as confirmed and the
    // hour is written empty.
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{platform::ui::BadHourMessage});
    EXPECT_EQ(messages.Boxes()[0].type, platform::MsgType::Custom);
    EXPECT_EQ(autobackup::LoadOrlimetSettings(CfgPath())->FHeure, "");
}

TEST_F(OptionsTest, ChoosersAskForTheirFileAndClearingAsksFirst) {
    TFormOptions form(exeDir.path());
    form.Fill(std::nullopt);
    // An empty field asks nothing.
    form.NV_NulArchClick();
    form.NV_NullScriptClick();
    EXPECT_TRUE(messages.Boxes().empty());

    // These answers are taken in order by the archive chooser and then the list chooser.
    files.Answer(exeDir / "a.qmz");
    files.Answer(exeDir / "Script/l.wnx");
    form.NV_ChangeArchClick();
    form.NV_ChangeScriptClick();
    ASSERT_EQ(files.Requests().size(), 2u);
    const auto& arch = files.Requests()[0];
    EXPECT_EQ(arch.title, "Ouvrir une archive QMZ");
    EXPECT_EQ(arch.filter, "Fichiers QMZ (*.qmz)");
    EXPECT_EQ(arch.defaultExt, "qmz");
    // The archive chooser starts with no file name and no folder, while the list chooser starts in
    // Script.
    EXPECT_EQ(arch.fileName, "");
    EXPECT_EQ(arch.initialDir, "");
    const auto& list = files.Requests()[1];
    EXPECT_EQ(list.title, "Ouvrir un fichier script");
    EXPECT_EQ(list.filter, "Fichiers Script (*.wnx)");
    EXPECT_EQ(list.defaultExt, "wnx");
    EXPECT_EQ(list.initialDir, exeDir / "Script");
    EXPECT_EQ(Shown(form.EditArchAuto), exeDir / "a.qmz");
    EXPECT_EQ(Shown(form.EditScriptAuto), exeDir / "Script/l.wnx");

    // Cancel keeps the archive, and OK clears the list. Both questions use OK/Cancel buttons.
    messages.Answer(platform::ModalResult::Cancel);
    messages.Answer(platform::ModalResult::OK);
    form.NV_NulArchClick();
    form.NV_NullScriptClick();
    EXPECT_EQ(BoxTexts(), (std::vector<std::string>{"Retirer l'archive ?", "Retirer le script ?"}));
    EXPECT_EQ(messages.Boxes()[0].buttons, unsigned(platform::mbOKCancel));
    EXPECT_EQ(Shown(form.EditArchAuto), exeDir / "a.qmz");
    EXPECT_EQ(Shown(form.EditScriptAuto), "");

    // The switch's caption and the pictures act as their controls do.
    form.NV_Exec->OnClick(form.NV_Exec);
    EXPECT_TRUE(form.CheckExecuteAuto->isChecked());
    // A cancelled file dialog leaves the archive field as it was. Image2 opens the archive
    // chooser.
    files.Answer(std::nullopt);
    form.Image2->OnClick(form.Image2);
    EXPECT_EQ(files.Requests().back().title, "Ouvrir une archive QMZ");
    EXPECT_EQ(Shown(form.EditArchAuto), exeDir / "a.qmz");
}

TEST_F(OptionsTest, JournalLinkOpensTheJournalOfTheProgramsFolder) {
    exeDir.write("Script/Journal_Orlimet.txt", "- une entrée\r\n");
    TFormOptions form(exeDir.path());
    form.Fill(std::nullopt);
    form.show();
    QString shown;
    // The journal dialog is closed as soon as its text has been read.
    OnNextModal<TFormJournal>([&](TFormJournal& journal) {
        shown = journal.MemoJournal->toPlainText();
        journal.reject();
    });
    form.NV_Journal->OnClick(form.NV_Journal);
    // The CRLF line ends in the file come back as "\n".
    EXPECT_EQ(shown, QStringLiteral("- une entrée\n"));
}

TEST_F(OptionsTest, GradientIsPlainOnScreensOf256ColoursOrLess) {
    TFormOptions form(exeDir.path());
    // The argument is a colour depth; at 24 the gradient keeps its two distinct colours.
    form.FormCreate(24);
    EXPECT_EQ(form.NV_Gradiant1->Resolve(form.NV_Gradiant1->BeginColor()),
              QColor(0x68, 0x7E, 0xBB));
    EXPECT_EQ(form.NV_Gradiant1->Resolve(form.NV_Gradiant1->EndColor()), QColor(0xD0, 0xD0, 0xE8));
    // At depths of 8 and 0, both ends take the button face colour of the palette.
    for (const int depth : {8, 0}) {
        form.FormCreate(depth);
        const QColor face = form.NV_Gradiant1->palette().color(QPalette::Button);
        EXPECT_EQ(form.NV_Gradiant1->Resolve(form.NV_Gradiant1->BeginColor()), face);
        EXPECT_EQ(form.NV_Gradiant1->Resolve(form.NV_Gradiant1->EndColor()), face);
    }
}

TEST_F(OptionsTest, LinksAreBlackArialThatTurnBlueUnderTheMouse) {
    TFormOptions form(exeDir.path());
    for (TNV_Label* link : {form.NV_ChangeArch, form.NV_NulArch, form.NV_ChangeScript,
                            form.NV_NullScript, form.NV_Journal, form.NV_Exec}) {
        // Each link uses a 9-point, non-bold font with a pointing cursor. Hovering turns it blue
        // and underlined, and leaving makes it black again without the underline.
        EXPECT_FALSE(link->font().bold()) << link->objectName().toStdString();
        EXPECT_EQ(link->font().pointSize(), 9);
        EXPECT_EQ(link->cursor().shape(), Qt::PointingHandCursor);
        link->MouseEnter();
        EXPECT_EQ(link->FontColor(), QColor(0, 0, 255));
        EXPECT_TRUE(link->font().underline());
        link->MouseLeave();
        EXPECT_EQ(link->FontColor(), QColor(Qt::black));
        EXPECT_FALSE(link->font().underline());
    }
}
