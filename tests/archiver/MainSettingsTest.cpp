/*
 * Checks how the main window reads its settings from Vandrel.cfg in the exe folder at start and
 * writes them back when destroyed. It also checks the fixed parts of the window: toolbar, comment
 * field, Escape handling, help presence and the About box. A test writes a settings file, makes
 * the window with Window() and ends it with DestroyWindow(), which writes the file. The file is
 * then read back or compared byte for byte. A local inotify helper counts how many times the
 * settings file is put in place during that exit.
 */
#include "MainFixture.h"

#include "archiver/dialogs/Narvo.h"
#include "archiver/window/About.h"
#include "archiver/window/ListingModel.h"
#include "components/NV_Line.h"
#include "platform/FileSys.h"
#include "platform/IniFile.h"

#include <QHeaderView>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>
#include <QTreeView>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace {

// These are the default widths of the six listing columns in column order; a first start must show
// them and write them as A_Col0 to A_Col5.
const int kDefaultWidths[] = {100, 150, 60, 80, 120, 60};

class MainSettings : public MainFixture {
protected:
    std::string Cfg() const { return exe / "Vandrel.cfg"; }
};

// Counts the times a file of a folder is put in place: renamed onto its name, or written and
// closed under it.
class FileReplacements {
public:
    FileReplacements(const std::string& folder, std::string name) : m_name(std::move(name)) {
        // The descriptor is nonblocking so that Count can drain the queued events without waiting.
        // If inotify cannot start, m_fd stays negative and Watching reports false.
        m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (m_fd >= 0)
            ::inotify_add_watch(m_fd, folder.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE);
    }
    ~FileReplacements() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool Watching() const { return m_fd >= 0; }
    int Count() {
        // The buffer is aligned for inotify_event so the records can be read in place.
        alignas(inotify_event) char buffer[8192];
        for (;;) {
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            // Because the descriptor is nonblocking, read fails once no events are queued, which
            // ends the drain; a result of 0 also stops it.
            if (n <= 0)
                break;
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
                // Events are matched by file name, and an event with len 0 carries no name.
                if (e->len > 0 && m_name == e->name)
                    ++m_count;
                // Each record is a fixed header followed by len bytes of name, so the next record
                // starts that far on.
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            }
        }
        // The count accumulates over calls and is never reset.
        return m_count;
    }

private:
    std::string m_name;
    int m_fd = -1;
    int m_count = 0;
};

} // namespace

TEST_F(MainSettings, FirstStartTakesEveryDefaultAndWritesTheSectionsInOrder) {
    TMainVandrel2002& w = Window();
    // A first start with no settings file takes every default: 640 by 480, sort column 1, dates in
    // comments on, the system's temporary folder, the title Vandrel, no archive, and a created
    // Script folder.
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

    // A column resized before exit must show up in the file as A_Col3=97 instead of the default
    // 80.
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
    // Each expected line is searched for after the end of the previous match, so the lines must
    // appear in this order, while other lines such as blank ones may lie between them.
    std::size_t at = 0;
    for (const std::string& line : inOrder) {
        const std::size_t found = text.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << text;
        at = found + line.size();
    }
}

TEST_F(MainSettings, SettingsFileIsReplacedOnceAtExitWithTheBytesOfKeyByKeyWrites) {
    const std::string temp = GetWindowsTempPath();
    const std::string widths = "A_Col0=100\r\nA_Col1=150\r\nA_Col2=60\r\nA_Col3=80\r\n"
                               "A_Col4=120\r\nA_Col5=60\r\n";
    // Each case gives the file before the start, or none, and its exact bytes after exit. With
    // none, the file has three sections separated by blank lines. An existing [List] keeps its
    // place, with Tri=258 rewritten as 2, the missing widths after it, and the two other sections
    // appended. In the third case LF ends become CRLF, the foreign lines are kept, [application]
    // is matched with its DateComment=0, temporary is added to it, and 0x190 is written back as
    // 400.
    const struct {
        const char* name;
        std::optional<std::string> before;
        std::string after;
    } cases[] = {
        {"first start", std::nullopt,
         "[Window]\r\nWidthSize=640\r\nHeightSize=480\r\n\r\n[Application]\r\ntemporary=" + temp +
             "\r\nDateComment=1\r\n\r\n[List]\r\n" + widths + "Tri=1\r\n"},
        {"keys replaced in place, missing ones added to their section, new sections at the end",
         "[List]\r\nTri=258\r\n",
         "[List]\r\nTri=2\r\n" + widths +
             "\r\n[Window]\r\nWidthSize=640\r\nHeightSize=480\r\n\r\n"
             "[Application]\r\ntemporary=" +
             temp + "\r\nDateComment=1\r\n"},
        {"foreign lines and LF ends kept, sections found whatever their case",
         "; notes\n[application]\nDateComment=0\nautre=x\n\n[Window]\nWidthSize=500\n"
         "HeightSize=0x190\n",
         "; notes\r\n[application]\r\nDateComment=0\r\nautre=x\r\ntemporary=" + temp +
             "\r\n\r\n[Window]\r\nWidthSize=500\r\nHeightSize=400\r\n\r\n[List]\r\n" + widths +
             "Tri=1\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case's file is removed so that each case starts from its own.
        std::remove(Cfg().c_str());
        if (c.before)
            exe.write("Vandrel.cfg", *c.before);
        // The window is made before the watch begins, so only what happens at exit is counted.
        Window();
        FileReplacements replacements(exe.path(), "Vandrel.cfg");
        ASSERT_TRUE(replacements.Watching());
        DestroyWindow();
        EXPECT_EQ(ReadWholeFile(Cfg()), c.after);
        // There must be one replacement in all, not one write per key.
        EXPECT_EQ(replacements.Count(), 1);
    }
    // Nothing but the settings file and the lists' folder is left beside the program.
    std::vector<std::string> names;
    // Listing the folder shows that no temporary or backup file is left after the cases.
    for (const auto& e : std::filesystem::directory_iterator(exe.path()))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Script", "Vandrel.cfg"}));
}

TEST_F(MainSettings, SavedSettingsAreReadBack) {
    struct Case {
        const char* name;
        std::string cfg;
        std::function<void(TMainVandrel2002&)> check;
    };
    const std::string folder = work.path();
    // In these cases, Tri=258 keeps its low byte (258 is 0x102, giving 2), HeightSize=0x190 is
    // read as 400, and a missing temporary folder falls back to the system's while an existing one
    // is kept.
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
        // Destroying the window writes a settings file, which the next case overwrites before its
        // window is made.
        DestroyWindow();
    }
}

TEST_F(MainSettings, VanishedWorkFolderIsWhatIsWrittenAtExit) {
    // The saved folder does not exist, so the window takes the system's folder and writes that at
    // exit instead of the vanished one.
    exe.write("Vandrel.cfg", "[Application]\r\ntemporary=" + work.path() + "gone/\r\n");
    Window();
    DestroyWindow();
    platform::IniFile ini(Cfg());
    EXPECT_EQ(ini.ReadString("Application", "temporary", "?"), GetWindowsTempPath());
}

TEST_F(MainSettings, SizeAsLargeAsTheScreenStartsMaximizedAndStaysSo) {
    const QSize screen = QGuiApplication::primaryScreen()->size();
    // A width equal to the screen's makes the window start maximized even with a height of 300,
    // and at exit both saved sizes are at least the screen's.
    exe.write("Vandrel.cfg",
              "[Window]\r\nWidthSize=" + std::to_string(screen.width()) + "\r\nHeightSize=300\r\n");
    EXPECT_TRUE(Window().windowState() & Qt::WindowMaximized);
    DestroyWindow();
    platform::IniFile ini(Cfg());
    EXPECT_GE(ini.ReadInteger("Window", "WidthSize", 0), screen.width());
    EXPECT_GE(ini.ReadInteger("Window", "HeightSize", 0), screen.height());
}

TEST_F(MainSettings, HelpIndexFoundAtStart) {
    // The help index is looked for when the window is made, so it is written before Window() is
    // first called.
    exe.write("Help/index.htm", "<html></html>");
    EXPECT_TRUE(Window().HelpPresent);
}

TEST_F(MainSettings, HelpMissingAtStartWarns) {
    // With no Help/index.htm in the exe folder, the help command shows exactly one warning box.
    Window().FileHelpExecute();
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].type, platform::MsgType::Warning);
    EXPECT_EQ(boxes.Boxes()[0].text, "Le fichier d'aide de Vandrel est introuvable");
}

TEST_F(MainSettings, EscapeAnywhereStopsAddingAndSaysSo) {
    TMainVandrel2002& w = Window();
    ASSERT_TRUE(ShowActive(w));
    // Escape goes first to the comment field and then to the listing; each must stop an add in
    // progress and show one custom box, with boxes.Clear emptying the record between the two.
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
    // The field starts at x 372 and is 376 pixels narrower than the toolbar panel, so it ends 4
    // pixels before the panel's right edge; a 640 wide panel would give a field 264 wide ending at
    // 636.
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
    // The buttons are 35 wide, so x steps by 35 inside a group and by 47 across a 12 pixel gap,
    // giving the groups 12–47, 94–129, 176–246 and 293–328.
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
    // Both glyph settings keep every button's place and hint; only the icon size changes, to 32
    // when HighColor is set and 16 otherwise.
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
    // The window's other parts must be found as children under these object names.
    for (const char* name : {"ListViewFile", "StatusLine", "EditComment", "PanelIcone", "MainMenu1",
                             "PopupArch", "ActionList1"})
        EXPECT_NE(w.findChild<QObject*>(name), nullptr) << name;
}

// The picture is the program's own, the one its menu entry shows: every pixel the icon paints
// whole is found in the box's picture, about its middle.
TEST_F(MainSettings, AboutBoxShowsTheProgramsOwnPicture) {
    QImageReader reader(QStringLiteral(VANDREL_ICONS_DIR "/vandrel.svg"), "svg");
    // The SVG is rendered at 72 by 72 and compared only where it is fully opaque, since its edge
    // pixels blend with whatever lies beneath.
    reader.setScaledSize(QSize(72, 72));
    const QImage icon = reader.read().convertToFormat(QImage::Format_ARGB32);
    ASSERT_FALSE(icon.isNull()) << reader.errorString().toStdString();
    TAPropos box;
    ASSERT_NE(box.Image1->pixmap().toImage().size(), QSize());
    const QImage shown = box.Image1->pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
    // The icon is placed at the centre of the shown picture; a picture 96 pixels wide would give
    // an offset of (96 − 72) / 2 = 12.
    const QPoint at((shown.width() - icon.width()) / 2, (shown.height() - icon.height()) / 2);
    int opaque = 0, differing = 0;
    for (int y = 0; y < icon.height(); ++y)
        for (int x = 0; x < icon.width(); ++x)
            if (qAlpha(icon.pixel(x, y)) == 255) {
                ++opaque;
                differing += shown.pixel(at + QPoint(x, y)) != icon.pixel(x, y);
            }
    // More than a quarter of the 5184 pixels, that is over 1296, must be opaque so that a nearly
    // empty render cannot pass, and none of them may differ.
    EXPECT_GT(opaque, 72 * 72 / 4);
    EXPECT_EQ(differing, 0);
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
    // Return goes to the focused child, or to the box itself when nothing has focus, and must hide
    // the box with an accepted result.
    KeyClick(box.focusWidget() ? box.focusWidget() : &box, Qt::Key_Return);
    EXPECT_FALSE(box.isVisible());
    EXPECT_EQ(box.result(), QDialog::Accepted);
}
