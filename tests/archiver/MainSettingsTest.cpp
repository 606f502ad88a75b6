#include "MainFixture.h"

#include "archiver/About.h"
#include "archiver/ListingModel.h"
#include "archiver/Narvo.h"
#include "components/NV_Line.h"
#include "platform/FileSys.h"
#include "platform/IniFile.h"

#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>
#include <QTreeView>

namespace {

const int kDefaultWidths[] = {100, 150, 60, 80, 120, 60};

class MainSettings : public MainFixture {
protected:
    std::string Cfg() const { return exe / "Vandrel.cfg"; }
};

} // namespace

TEST_F(MainSettings, FirstStartTakesEveryDefaultAndWritesTheSectionsInOrder) {
    TMainVandrel2002& w = Window();
    EXPECT_EQ(w.size(), QSize(640, 480));
    EXPECT_FALSE(w.isMaximized());
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(w.ListViewFile->header()->sectionSize(i), kDefaultWidths[i]) << "column " << i;
    EXPECT_EQ(w.SortColumn, 1);
    EXPECT_TRUE(w.DateComment());
    EXPECT_EQ(w.TempDir(), GetWindowsTempPath());
    EXPECT_EQ(w.windowTitle(), "Vandrel");
    EXPECT_TRUE(w.ArchiveFile().empty());
    EXPECT_FALSE(w.ListChanged());
    EXPECT_TRUE(platform::DirectoryExists(exe / "Script"));
    EXPECT_FALSE(w.HelpPresent);
    EXPECT_FALSE(platform::FileExists(Cfg())) << "the settings are only written at the end";

    w.ListViewFile->header()->resizeSection(3, 97);
    DestroyWindow();

    const std::string text = ReadWholeFile(Cfg());
    const std::vector<std::string> inOrder = {"[Window]\r\n",
                                              "WidthSize=640\r\n",
                                              "HeightSize=480\r\n",
                                              "[Application]\r\n",
                                              "temporary=" + GetWindowsTempPath() + "\r\n",
                                              "DateComment=1\r\n",
                                              "[List]\r\n",
                                              "A_Col0=100\r\n",
                                              "A_Col1=150\r\n",
                                              "A_Col2=60\r\n",
                                              "A_Col3=97\r\n",
                                              "A_Col4=120\r\n",
                                              "A_Col5=60\r\n",
                                              "Tri=1\r\n"};
    std::size_t at = 0;
    for (const std::string& line : inOrder) {
        const std::size_t found = text.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << text;
        at = found + line.size();
    }
}

TEST_F(MainSettings, SavedSettingsAreReadBack) {
    struct Case {
        const char* name;
        std::string cfg;
        std::function<void(TMainVandrel2002&)> check;
    };
    const std::string folder = work.path();
    const std::vector<Case> cases = {
        {"Tri keeps only its low byte", "[List]\r\nTri=258\r\n",
         [](TMainVandrel2002& w) { EXPECT_EQ(w.SortColumn, 2); }},
        {"a work folder that no longer exists falls back to the system's",
         "[Application]\r\ntemporary=" + folder + "gone/\r\n",
         [](TMainVandrel2002& w) { EXPECT_EQ(w.TempDir(), GetWindowsTempPath()); }},
        {"an existing work folder is kept as written",
         "[Application]\r\ntemporary=" + folder + "\r\n",
         [folder](TMainVandrel2002& w) { EXPECT_EQ(w.TempDir(), folder); }},
        {"dates in comments off, widths and size read",
         "[Application]\r\nDateComment=0\r\n[Window]\r\nWidthSize=500\r\nHeightSize=0x190\r\n"
         "[List]\r\nA_Col1=33\r\n",
         [](TMainVandrel2002& w) {
             EXPECT_FALSE(w.DateComment());
             EXPECT_EQ(w.size(), QSize(500, 400));
             EXPECT_EQ(w.ListViewFile->header()->sectionSize(1), 33);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        exe.write("Vandrel.cfg", c.cfg);
        c.check(Window());
        DestroyWindow();
    }
}

TEST_F(MainSettings, VanishedWorkFolderIsWhatIsWrittenAtExit) {
    exe.write("Vandrel.cfg", "[Application]\r\ntemporary=" + work.path() + "gone/\r\n");
    Window();
    DestroyWindow();
    platform::IniFile ini(Cfg());
    EXPECT_EQ(ini.ReadString("Application", "temporary", "?"), GetWindowsTempPath());
}

TEST_F(MainSettings, SizeAsLargeAsTheScreenStartsMaximizedAndStaysSo) {
    const QSize screen = QGuiApplication::primaryScreen()->size();
    exe.write("Vandrel.cfg",
              "[Window]\r\nWidthSize=" + std::to_string(screen.width()) + "\r\nHeightSize=300\r\n");
    EXPECT_TRUE(Window().windowState() & Qt::WindowMaximized);
    DestroyWindow();
    platform::IniFile ini(Cfg());
    EXPECT_GE(ini.ReadInteger("Window", "WidthSize", 0), screen.width());
    EXPECT_GE(ini.ReadInteger("Window", "HeightSize", 0), screen.height());
}

TEST_F(MainSettings, HelpIndexFoundAtStart) {
    exe.write("Help/index.htm", "<html></html>");
    EXPECT_TRUE(Window().HelpPresent);
}

TEST_F(MainSettings, HelpMissingAtStartWarns) {
    Window().FileHelpExecute();
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].type, platform::MsgType::Warning);
    EXPECT_EQ(boxes.Boxes()[0].text, "Le fichier d'aide de Vandrel est introuvable");
}

TEST_F(MainSettings, EscapeAnywhereStopsAddingAndSaysSo) {
    TMainVandrel2002& w = Window();
    ASSERT_TRUE(ShowActive(w));
    for (QWidget* target :
         {static_cast<QWidget*>(w.EditComment), static_cast<QWidget*>(w.ListViewFile)}) {
        boxes.Clear();
        w.AddingActive = true;
        target->setFocus();
        KeyClick(target, Qt::Key_Escape);
        EXPECT_FALSE(w.AddingActive);
        ASSERT_EQ(boxes.Boxes().size(), 1u) << target->objectName().toStdString();
        EXPECT_EQ(boxes.Boxes()[0].type, platform::MsgType::Custom);
        EXPECT_EQ(boxes.Boxes()[0].text, "Opération abandonnée");
    }
}

TEST_F(MainSettings, CommentFieldFollowsTheToolbarWidth) {
    TMainVandrel2002& w = Window();
    ASSERT_TRUE(ShowActive(w));
    for (const int width : {640, 900, 500}) {
        w.resize(width, 400);
        QApplication::processEvents();
        EXPECT_EQ(w.EditComment->width(), w.PanelIcone->width() - 376) << width;
        EXPECT_EQ(w.EditComment->x(), 372);
    }
    EXPECT_EQ(w.EditComment->maxLength(), 80);
}

TEST_F(MainSettings, ToolbarHasItsNineButtonsInPlaceWithPictures) {
    struct Button {
        const char* name;
        int x;
        const char* hint;
    };
    const Button buttons[] = {
        {"SpeedBNew", 12, "Créer une nouvelle archive"},
        {"SpeedBOpen", 47, "Ouvrir une archive existante"},
        {"SpeedBArchive", 94, "Démarrer l'archivage"},
        {"SpeedBExtractor", 129, "Créer une archive auto-extractible"},
        {"SpeedBPlus", 176, "Ajouter le(s) fichier(s)"},
        {"SpeedBRestaure", 211, "Restaurer des fichiers"},
        {"SpeedBMoins", 246, "Supprimer le(s) fichier(s) sélectionné(s)"},
        {"SpeedBSearchArch", 293, "Rechercher un fichier dans l'archive"},
        {"ToolB_Voir", 328, "Aperçu du fichier"},
    };
    TMainVandrel2002& w = Window();
    for (const bool high : {true, false}) {
        w.HighColor = high;
        w.SetToolbarGlyphs();
        for (const Button& b : buttons) {
            auto* button = w.PanelIcone->findChild<QToolButton*>(b.name);
            ASSERT_NE(button, nullptr) << b.name;
            EXPECT_EQ(button->geometry(), QRect(b.x, 3, 35, 35)) << b.name;
            EXPECT_EQ(button->toolTip().toStdString(), b.hint);
            EXPECT_FALSE(button->icon().isNull()) << b.name;
            EXPECT_EQ(button->iconSize(), high ? QSize(32, 32) : QSize(16, 16));
        }
    }
    for (const char* name : {"ListViewFile", "StatusLine", "EditComment", "PanelIcone", "MainMenu1",
                             "PopupArch", "ActionList1"})
        EXPECT_NE(w.findChild<QObject*>(name), nullptr) << name;
}

TEST_F(MainSettings, AboutBoxShowsItsPartsAndClosesOnOk) {
    TAPropos box;
    EXPECT_EQ(box.windowTitle(), "A propos de ...");
    EXPECT_EQ(box.size(), QSize(390, 152));
    EXPECT_EQ(box.LabelTitle->text(), "Vandrel");
    EXPECT_EQ(box.LabelVersion->text(), "Version 3.00");
    EXPECT_EQ(box.ButtonOk->geometry(), QRect(157, 124, 75, 22));
    EXPECT_TRUE(box.ButtonOk->isDefault());
    EXPECT_TRUE(box.ButtonOk->toolTip().isEmpty());
    EXPECT_EQ(box.NV_Line1->BorderShape(), TNV_Line::bsLeftLine);
    EXPECT_EQ(box.NV_Line1->geometry(), QRect(120, 0, 270, 118));

    ASSERT_TRUE(ShowActive(box));
    KeyClick(box.focusWidget() ? box.focusWidget() : &box, Qt::Key_Return);
    EXPECT_FALSE(box.isVisible());
    EXPECT_EQ(box.result(), QDialog::Accepted);
}
