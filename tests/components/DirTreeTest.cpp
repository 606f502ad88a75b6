/*
 * Tests the folder tree widget TDirTree against drives that are plain folders of a temporary
 * folder, listed in a fake mount table that the platform layer is pointed at. The fixture also
 * points XDG_DATA_HOME and the Samba user-share folder into that temporary folder, and restores
 * all three after each test. Each test builds its folders with Dir, writes the table with
 * WriteMounts, and builds a tree with MakeTree. It then drives the tree through its public calls,
 * Qt events or the mount watcher. Handlers such as OnChange, OnAddDir and OnFindDir are replaced
 * by recording lambdas to check what the tree reports and asks.
 */
#include "components/DirTree.h"
#include "common/TempDir.h"
#include "components/DirPaths.h"
#include "components/MountWatcher.h"
#include "components/SambaShares.h"
#include "platform/Errors.h"
#include "platform/FileAttr.h"
#include "platform/Mounts.h"

#include <QApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QUrl>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sys/statvfs.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// One line of the fake mount table. The root must end in "/", because WriteMounts cuts the last
// character off to get the mount point.
struct Mount {
    std::string root; // ending in "/"
    std::string fsType = "ext4";
};

// Each test gets its own drives: folders of a temporary folder named in a fake mount table.
class DirTreeTest : public ::testing::Test {
protected:
    // Holds the drives, the mount table, the xdgdata home and the usershares folder of one test,
    // so nothing is shared between tests.
    TempFolder tmp;

    // The old XDG_DATA_HOME is kept so TearDown can put it back. Moving it into tmp places the
    // home trash at tmp/xdgdata/Trash, which the trash test mounts as a drive. The empty mount
    // table is written before the platform is pointed at it, so the file exists from the start.
    void SetUp() override {
        const char* data = std::getenv("XDG_DATA_HOME");
        m_savedDataHome = data ? std::optional<std::string>(data) : std::nullopt;
        ::setenv("XDG_DATA_HOME", (tmp / "xdgdata").c_str(), 1);
        TSambaShares::SetFolder(tmp / "usershares");
        WriteMounts({});
        platform::SetMountsFile(tmp / "mounts");
    }

    // Undoes SetUp so that later tests see the real environment. XDG_DATA_HOME is restored when it
    // had a value and removed when it had none.
    void TearDown() override {
        platform::SetMountsFile("");
        TSambaShares::SetFolder("");
        if (m_savedDataHome)
            ::setenv("XDG_DATA_HOME", m_savedDataHome->c_str(), 1);
        else
            ::unsetenv("XDG_DATA_HOME");
    }

    // Creates the folders (and their parents) below the temporary folder; the full path.
    std::string Dir(const std::string& relative) {
        // create_directories also succeeds when the folder already exists, so Dir may be called
        // again on a path that was made earlier.
        fs::create_directories(tmp / relative);
        // The result always ends in one "/": Dir("drive") and Dir("drive/") both give tmp/drive/,
        // the form in which the tree reports paths.
        return tmp / (relative.back() == '/' ? relative : relative + "/");
    }

    // Truncates and rewrites the whole table each time, so a call describes the complete set of
    // mounts. Devices are numbered in order: {tmp/"drive/"} becomes "/dev/vtest0 <tmp>/drive ext4
    // rw 0 0". The proc line comes first in every table, and no test expects it among the roots.
    void WriteMounts(const std::vector<Mount>& mounts) {
        std::ofstream out(tmp / "mounts", std::ios::trunc);
        out << "proc /proc proc rw 0 0\n";
        int n = 0;
        for (const Mount& m : mounts)
            out << "/dev/vtest" << n++ << " " << m.root.substr(0, m.root.size() - 1) << " "
                << m.fsType << " rw 0 0\n";
    }

    // configure runs before Loaded, so drive types, handlers and load options are already set when
    // the drives are first read. The fixed size gives the click and drop tests item rectangles and
    // a viewport to aim at.
    std::unique_ptr<TDirTree> MakeTree(const std::function<void(TDirTree&)>& configure = {}) {
        auto tree = std::make_unique<TDirTree>();
        tree->resize(300, 400);
        if (configure)
            configure(*tree);
        tree->Loaded();
        return tree;
    }

    // The top-level nodes' paths in display order, each ending in "/", as the expectations below
    // compare them.
    static std::vector<std::string> Roots(const TDirTree& tree) {
        std::vector<std::string> out;
        for (int i = 0; i < tree.topLevelItemCount(); ++i)
            out.push_back(TDirTree::GetNodePath(tree.topLevelItem(i)));
        return out;
    }

    // The paths of a node's direct children in display order; a placeholder child would appear
    // here as whatever GetNodePath gives it.
    static std::vector<std::string> Children(const QTreeWidgetItem* node) {
        std::vector<std::string> out;
        for (int i = 0; i < node->childCount(); ++i)
            out.push_back(TDirTree::GetNodePath(node->child(i)));
        return out;
    }

    // Only a placeholder below it: unread, with an expand button.
    static bool HasOnlyPlaceholder(const QTreeWidgetItem* node) {
        // One child with no directory entry and empty text: the tree shows an expand button but
        // has not listed the folder.
        return node->childCount() == 1 && !TDirTree::HasDirEntry(node->child(0)) &&
               node->child(0)->text(0).isEmpty();
    }

    // Expands through QTreeWidget::expandItem; the tests show that the tree lists the folder in
    // response.
    static void Expand(TDirTree& tree, TDirNode* node) { tree.expandItem(node); }

    // Polls the tree's own TMountWatcher child at once instead of waiting for it. A false result
    // means no change was seen; the ASSERT then fails the test, but it returns only from this
    // helper.
    static void MountTableChanged(TDirTree& tree) {
        ASSERT_TRUE(tree.findChild<TMountWatcher*>()->Poll());
    }

private:
    // nullopt means the variable was unset, which TearDown must tell apart from a set but empty
    // value.
    std::optional<std::string> m_savedDataHome;
};

// Records every selection report.
struct ChangeLog {
    // Each OnChange report in order; a null node is recorded as "<nil>" so that it still counts.
    std::vector<std::string> paths;
    // The tree passed with the last report, to check that the tree names itself as sender.
    TDirTree* sender = nullptr;
    void Attach(TDirTree& tree) {
        // The lambda captures this, so the log must stay alive while the tree can still report.
        tree.OnChange = [this](TDirTree* s, TDirNode* node) {
            sender = s;
            paths.push_back(node ? TDirTree::GetNodePath(node) : std::string("<nil>"));
        };
    }
};

// Mounts of temporary folders cannot look removable; this tree takes one for a stick.
class TreeWithStick : public TDirTree {
public:
    explicit TreeWithStick(std::string stick) : m_stick(std::move(stick)) {}

protected:
    // Keeps the base class's entries and changes only the one whose mount point plus "/" equals
    // the stick's root, which then counts as Removable.
    std::vector<platform::MountEntry> MountEntries() const override {
        std::vector<platform::MountEntry> entries = TDirTree::MountEntries();
        for (platform::MountEntry& e : entries)
            if (e.mountPoint + "/" == m_stick)
                e.type = platform::DriveType::Removable;
        return entries;
    }

private:
    std::string m_stick;
};

// Deletes the folder and everything in it when the scope ends.
struct ScopedRemoval {
    std::string path;
    explicit ScopedRemoval(std::string p) : path(std::move(p)) {}
    ~ScopedRemoval() {
        // The error_code form keeps the destructor from throwing when the folder is already gone
        // or cannot be removed.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// Changes the process's working folder for one scope and restores it afterwards. The tree picks
// the current drive's root when asked for a missing folder, so a test can control which drive that
// is.
class CurrentFolder {
public:
    explicit CurrentFolder(const std::string& folder) : m_saved(fs::current_path()) {
        fs::current_path(folder);
    }
    ~CurrentFolder() { fs::current_path(m_saved); }

private:
    fs::path m_saved;
};

} // namespace

// CountDelimiters counts "/" characters: 4 in "/home/u/docs/".
TEST(DirPaths, PrefixesAndComponents) {
    using namespace dirpaths;
    EXPECT_EQ(CountDelimiters("/home/u/docs/"), 4);
    // PathPrefix(s, n) keeps s up to and including its n-th "/". An n past the last delimiter
    // returns all of s, so 9 on "/home/u/docs/" gives the whole path, and 3 on "/home/u/docs"
    // gives "/home/u/".
    const struct {
        std::string s;
        int n;
        std::string prefix;
    } prefixes[] = {
        {"/home/u/docs/", 1, "/"},
        {"/home/u/docs/", 2, "/home/"},
        {"/home/u/docs/", 4, "/home/u/docs/"},
        {"/home/u/docs/", 9, "/home/u/docs/"},
        {"/home/u/docs", 3, "/home/u/"},
    };
    for (const auto& c : prefixes)
        EXPECT_EQ(PathPrefix(c.s, c.n), c.prefix) << c.s << " " << c.n;
    // An empty path gets no delimiter; any other path ends in exactly one "/".
    EXPECT_EQ(AddDelimiter(""), "");
    EXPECT_EQ(AddDelimiter("/a"), "/a/");
    EXPECT_EQ(AddDelimiter("/a/"), "/a/");
    EXPECT_EQ(LastComponent("/media/usb/"), "usb");
    // The root has no component name, so it is returned as "/".
    EXPECT_EQ(LastComponent("/"), "/");
    // Below means strictly inside: a folder is not below itself.
    EXPECT_TRUE(IsBelow("/a/.Trash/x/", "/a/.Trash/"));
    EXPECT_FALSE(IsBelow("/a/.Trash/", "/a/.Trash/"));
}

TEST_F(DirTreeTest, DrivesAreTheMountedFoldersInPathOrderFilteredByType) {
    // The names are chosen so that path order (a, b, c, d) differs from the order of the table
    // below.
    const std::string fixed = Dir("c-fixed"), remote = Dir("a-remote"), cd = Dir("b-cd"),
                      ram = Dir("d-ram");
    Dir("c-fixed/sub");
    // Mounted over a file, its root "hosts/" is no folder, and it must not appear as a drive.
    tmp.write("hosts", "127.0.0.1 localhost\n"); // a file mounted over a file is no drive
    // The mount types decide the drive type: ext4 is fixed, nfs4 remote, iso9660 a CD and tmpfs a
    // RAM disk, as the cases below expect.
    WriteMounts({{fixed}, {remote, "nfs4"}, {cd, "iso9660"}, {ram, "tmpfs"}, {tmp / "hosts/"}});

    // Each case is a filter and the roots it keeps, always in path order. With an empty set there
    // is no drive at all, and asking for removable drives adds nothing because none is mounted.
    const struct {
        TDriveTypes types;
        std::vector<std::string> roots;
    } cases[] = {
        {kAllDriveTypes, {remote, cd, fixed, ram}},
        {{drtFixed}, {fixed}},
        {{drtRemote, drtCDRom}, {remote, cd}},
        {{drtRamDisk, drtRemovable}, {ram}},
        {{}, {}},
    };
    for (const auto& c : cases) {
        auto tree = MakeTree([&](TDirTree& t) { t.SetDriveTypes(c.types); });
        EXPECT_EQ(Roots(*tree), c.roots) << int(c.types.Bits());
        // DriveMask holds the same roots as a set, so it matches the shown nodes when no handler
        // refuses one.
        EXPECT_EQ(tree->DriveMask(), std::set<std::string>(c.roots.begin(), c.roots.end()));
    }

    auto tree = MakeTree();
    const std::string fixedMount = fixed.substr(0, fixed.size() - 1);
    // The fixed drive has no label, so its text is a blank followed by the mount point in
    // parentheses.
    EXPECT_EQ(tree->DriveNode(fixed)->text(0).toStdString(), " (" + fixedMount + ")")
        << "no label: a leading blank";
    EXPECT_EQ(tree->DriveNode(remote)->text(0).toStdString(), "a-remote")
        << "network drives show their name";
    // The optical disc is not looked into; the fixed drive is probed and has a subfolder;
    // the empty RAM disk shows no expand button.
    EXPECT_TRUE(HasOnlyPlaceholder(tree->DriveNode(cd)));
    EXPECT_TRUE(HasOnlyPlaceholder(tree->DriveNode(fixed)));
    EXPECT_EQ(tree->DriveNode(ram)->childCount(), 0);
}

// Switching the filter twice must add the remote drive before b-fixed, then drop b-fixed, and
// report once per call.
TEST_F(DirTreeTest, ChangingDriveTypesAddsAndRemovesDriveNodes) {
    const std::string fixed = Dir("b-fixed"), remote = Dir("a-remote");
    WriteMounts({{fixed}, {remote, "nfs"}});
    auto tree = MakeTree([](TDirTree& t) { t.SetDriveTypes({drtFixed}); });
    ChangeLog log;
    log.Attach(*tree);

    tree->SetDriveTypes({drtFixed, drtRemote});
    EXPECT_EQ(Roots(*tree), (std::vector<std::string>{remote, fixed}));
    tree->SetDriveTypes({drtRemote});
    EXPECT_EQ(Roots(*tree), (std::vector<std::string>{remote}));
    // Two SetDriveTypes calls give exactly two reports.
    EXPECT_EQ(log.paths.size(), 2u);
}

TEST_F(DirTreeTest, ExpandingListsSubfoldersSortedWithoutRegardToCase) {
    const std::string drive = Dir("drive");
    Dir("drive/b/deeper");
    Dir("drive/A");
    Dir("drive/C");
    tmp.write("drive/file.txt", "x");
    tmp.write("drive/A/only-a-file", "x");
    // The link to b is listed like a folder and probed through its target, which holds "deeper".
    fs::create_directory_symlink(drive + "b", drive + "link-to-b");
    WriteMounts({{drive}});
    auto tree = MakeTree();
    TDirNode* root = tree->DriveNode(drive);
    ASSERT_NE(root, nullptr);
    EXPECT_FALSE(TDirTree::IsNodeRead(root));

    Expand(*tree, root);
    EXPECT_TRUE(TDirTree::IsNodeRead(root));
    // Sorting ignores case: "A" < "b" < "C" < "link-to-b". The file is left out.
    EXPECT_EQ(Children(root), (std::vector<std::string>{drive + "A/", drive + "b/", drive + "C/",
                                                        drive + "link-to-b/"}));
    EXPECT_EQ(root->child(1)->text(0), QStringLiteral("b"));
    // Probed on expanding: only folders that hold a subfolder get an expand button.
    EXPECT_EQ(root->child(0)->childCount(), 0);
    EXPECT_TRUE(HasOnlyPlaceholder(root->child(1)));
    EXPECT_EQ(root->child(2)->childCount(), 0);
    EXPECT_TRUE(HasOnlyPlaceholder(root->child(3)));

    // A second expansion lists nothing again.
    int asked = 0;
    tree->OnAddDir = [&](TDirTree*, const std::string&, bool&) { ++asked; };
    tree->collapseItem(root);
    Expand(*tree, root);
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(root->childCount(), 4);
}

TEST_F(DirTreeTest, BigFoldersAreProbedInStepsAndEndComplete) {
    const std::string drive = Dir("drive");
    // 230 folders are named f1000 to f1229. Those whose index gives 3 modulo 7 (3, 10, ..., 227)
    // hold "sub", which makes 33 of them.
    constexpr int kFolders = 230;
    auto hasSub = [](int i) { return i % 7 == 3; };
    for (int i = 0; i < kFolders; ++i)
        fs::create_directories(drive + "big/f" + std::to_string(1000 + i) +
                               (hasSub(i) ? "/sub" : ""));
    WriteMounts({{drive}});
    auto tree = MakeTree();
    // Selecting "big" builds the nodes down to it, so it can be expanded without reading its drive
    // by hand.
    tree->SetDirectory(drive + "big");
    TDirNode* big = tree->Selected();
    ASSERT_EQ(TDirTree::GetNodePath(big), drive + "big/");
    Expand(*tree, big);
    ASSERT_EQ(big->childCount(), kFolders);
    // The probing goes on in later event-loop rounds. The 100 rounds let it finish before each
    // child's expand button is checked.
    for (int round = 0; round < 100; ++round)
        QCoreApplication::processEvents();
    for (int i = 0; i < kFolders; ++i)
        EXPECT_EQ(big->child(i)->childCount(), hasSub(i) ? 1 : 0) << i;
}

TEST_F(DirTreeTest, DirTypesDecideWhetherHiddenFoldersAreShown) {
    const std::string drive = Dir("drive");
    Dir("drive/plain");
    Dir("drive/.hidden");
    WriteMounts({{drive}});
    // dtNormal alone hides ".hidden", and dtAll or dtHidden shows it. A set with neither dtNormal
    // nor dtHidden shows no folder, even though both folders exist.
    const struct {
        TDirTypes types;
        std::vector<std::string> shown;
    } cases[] = {
        {{dtNormal, dtAll}, {drive + ".hidden/", drive + "plain/"}},
        {{dtNormal}, {drive + "plain/"}},
        {{dtHidden, dtNormal}, {drive + ".hidden/", drive + "plain/"}},
        {{dtHidden}, {drive + ".hidden/"}},
        {{dtArchive}, {}},
        {{dtReadOnly}, {}},
    };
    for (const auto& c : cases) {
        auto tree = MakeTree([&](TDirTree& t) { t.SetDirTypes(c.types); });
        TDirNode* root = tree->DriveNode(drive);
        Expand(*tree, root);
        EXPECT_EQ(Children(root), c.shown) << int(c.types.Bits());
    }
}

TEST_F(DirTreeTest, TrashFoldersAreShownButNothingBelowThem) {
    const std::string drive = Dir("drive");
    const std::string uid = std::to_string(::getuid());
    // The per-user trash at the top of a mount is ".Trash-<uid>". The shared one is ".Trash", with
    // a folder per uid inside it. The home trash lies below XDG_DATA_HOME.
    Dir("drive/.Trash-" + uid + "/files/old");
    Dir("drive/.Trash/" + uid + "/files");
    Dir("xdgdata/Trash/files/gone");
    Dir("drive/keep/.Trash/inner"); // not at the top of a mount: an ordinary folder
    // xdgdata is mounted as its own drive so that the home trash lies on a drive the tree shows.
    WriteMounts({{drive}, {tmp / "xdgdata/"}});

    // With GoBelowRecycleBin off, each trash can still be selected, but expanding it gives no
    // children; with it on, its contents appear.
    for (const bool below : {false, true}) {
        auto tree = MakeTree([&](TDirTree& t) { t.SetGoBelowRecycleBin(below); });
        for (const std::string& trash :
             {drive + ".Trash-" + uid + "/", drive + ".Trash/", tmp / "xdgdata/Trash/"}) {
            tree->SetDirectory(trash);
            ASSERT_EQ(tree->GetDirectory(), trash) << "the trash itself is shown";
            tree->expandItem(tree->Selected());
            EXPECT_EQ(tree->Selected()->childCount() > 0, below) << trash;
        }
        // Below a trash folder that is not at a mount's top, an ordinary folder must be reachable
        // whichever way the option is set.
        tree->SetDirectory(drive + "keep/.Trash/inner");
        EXPECT_EQ(tree->GetDirectory(), drive + "keep/.Trash/inner/");
    }
}

TEST_F(DirTreeTest, SettingAndGettingTheCurrentFolder) {
    const std::string drive = Dir("drive");
    // The accents and the blank check that the name travels unchanged between file system, node
    // text and reported path.
    Dir("drive/Projets/Été 2024/photos");
    Dir("drive/.cache/x");
    WriteMounts({{drive}});
    auto tree = MakeTree();
    ChangeLog log;
    log.Attach(*tree);
    // "?" stands for no selection before any folder is set.
    EXPECT_EQ(tree->GetDirectory(), "?");

    EXPECT_THROW(
        {
            try {
                // An empty path throws platform::Error. The catch checks its text and rethrows, so
                // EXPECT_THROW still sees the exception.
                tree->SetDirectory("");
            } catch (const platform::Error& e) {
                EXPECT_STREQ(e.what(), "Invalid Path Name");
                throw;
            }
        },
        platform::Error);
    // Setting "?" is accepted, keeps no selection and reports nothing.
    tree->SetDirectory("?");
    EXPECT_EQ(tree->GetDirectory(), "?");
    EXPECT_TRUE(log.paths.empty());

    // Written without its trailing "/"; the case and the accents are kept.
    const std::string deep = drive + "Projets/Été 2024/photos/";
    // The path is given without its trailing "/". The parents are expanded on the way down and
    // exactly one report names the new folder.
    tree->SetDirectory(deep.substr(0, deep.size() - 1));
    EXPECT_EQ(tree->GetDirectory(), deep);
    EXPECT_EQ(tree->Selected()->text(0), QStringLiteral("photos"));
    EXPECT_TRUE(tree->Selected()->parent()->isExpanded());
    EXPECT_EQ(log.paths, std::vector<std::string>{deep});
    EXPECT_EQ(log.sender, tree.get());
    // FindNode accepts a path without the trailing "/" and finds the node built on the way to
    // "photos".
    EXPECT_EQ(tree->FindNode(drive + "Projets/Été 2024"), tree->Selected()->parent());

    // A folder with another case is another folder, which does not exist here.
    {
        // The working folder lies on the drive, so the drive root is the expected fallback for a
        // folder that is missing.
        CurrentFolder cwd(drive + "Projets");
        // Only the case differs from an existing folder. On this case-sensitive file system that
        // is a missing folder.
        tree->SetDirectory(drive + "projets/été 2024");
        EXPECT_EQ(tree->GetDirectory(), drive)
            << "a missing folder selects the current drive's root";
    }

    // An existing folder that the filter hides leaves the selection where it was.
    tree->SetDirectory(deep);
    // The filter change reloads the tree; deep is not hidden, so it stays selected, as the ASSERT
    // makes sure.
    tree->SetDirTypes({dtNormal});
    ASSERT_EQ(tree->GetDirectory(), deep);
    log.paths.clear();
    // ".cache" exists but the dtNormal filter hides it: the selection does not move, and nothing
    // is reported.
    tree->SetDirectory(drive + ".cache/x");
    EXPECT_EQ(tree->GetDirectory(), deep);
    EXPECT_TRUE(log.paths.empty());
}

TEST_F(DirTreeTest, FindNodeReadsNothing) {
    const std::string drive = Dir("drive");
    Dir("drive/a/b");
    WriteMounts({{drive}});
    auto tree = MakeTree();
    // FindNode searches only nodes already built: the drive is unread, so "a/b" has no node yet,
    // and the search does not read it.
    EXPECT_EQ(tree->FindNode(drive + "a/b"), nullptr);
    EXPECT_FALSE(TDirTree::IsNodeRead(tree->DriveNode(drive)));
    EXPECT_EQ(tree->FindNode(drive), tree->DriveNode(drive));
    // A relative path never matches a node.
    EXPECT_EQ(tree->FindNode("relative/"), nullptr);
}

TEST_F(DirTreeTest, APathBelongsToTheDeepestDriveThatHoldsIt) {
    const std::string outer = Dir("outer");
    const std::string inner = Dir("outer/mnt/inner");
    Dir("outer/mnt/inner/docs");
    WriteMounts({{outer}, {inner}});
    auto tree = MakeTree();
    // The docs folder is inside both mounts. It is placed under the inner drive's node, the
    // deepest root that holds it.
    tree->SetDirectory(inner + "docs");
    ASSERT_EQ(tree->GetDirectory(), inner + "docs/");
    EXPECT_EQ(tree->Selected()->parent(), tree->DriveNode(inner));
    // LastPath is kept per drive. Inner remembers docs, while outer, never visited, gives its own
    // root.
    EXPECT_EQ(tree->LastPath(inner), inner + "docs/");
    EXPECT_EQ(tree->LastPath(outer), outer);
}

TEST_F(DirTreeTest, ARefusedDriveHasNoNodeButStaysAmongTheDrives) {
    const std::string a = Dir("a"), b = Dir("b");
    Dir("b/sub");
    WriteMounts({{a}, {b}});
    std::vector<std::string> asked;
    auto tree = MakeTree([&](TDirTree& t) {
        // Refuses drive a. It stays in DriveMask, but it gets no node.
        t.OnAddDir = [&](TDirTree*, const std::string& path, bool& add) {
            asked.push_back(path);
            add = path != a;
        };
    });
    EXPECT_EQ(Roots(*tree), std::vector<std::string>{b});
    EXPECT_EQ(tree->DriveMask(), (std::set<std::string>{a, b}));
    // OnAddDir is asked about each root first, then about b's subfolder while b is probed.
    EXPECT_EQ(asked, (std::vector<std::string>{a, b, b + "sub/"})) << "roots, then the probe of b";
}

TEST_F(DirTreeTest, FollowsMountsAddedAndRemoved) {
    const std::string b = Dir("b"), a = Dir("a");
    Dir("b/x/y");
    // The table starts with b only; the selection lies two levels down in it.
    WriteMounts({{b}});
    auto tree = MakeTree();
    tree->SetDirectory(b + "x/y");
    ChangeLog log;
    log.Attach(*tree);

    // A stick plugged in: its drive goes before b, and one report follows.
    WriteMounts({{b}, {a}});
    MountTableChanged(*tree);
    // The new drive a sorts before b. The selection on b is kept and reported once.
    EXPECT_EQ(Roots(*tree), (std::vector<std::string>{a, b}));
    EXPECT_EQ(log.paths, std::vector<std::string>{b + "x/y/"});

    // The drive of the selection disappears with all its folders.
    log.paths.clear();
    WriteMounts({{a}});
    // Removing b's mount removes its node and every folder below it. The selection then moves
    // elsewhere, with one report.
    MountTableChanged(*tree);
    EXPECT_EQ(Roots(*tree), std::vector<std::string>{a});
    EXPECT_EQ(tree->FindNode(b + "x/"), nullptr);
    ASSERT_EQ(log.paths.size(), 1u);
    EXPECT_NE(log.paths[0], b + "x/y/");

    // A device change that changes no drive still reports once.
    log.paths.clear();
    // DeviceChange reports even when the drives are the same as before.
    tree->DeviceChange();
    EXPECT_EQ(log.paths.size(), 1u);
}

TEST_F(DirTreeTest, ANewVolumeInADriveRefreshesItsNode) {
    // The drive's mount point is a link, so the test can put another file system behind it.
    const std::string first = Dir("first");
    Dir("first/old");
    // mkdtemp fills in the X's and creates the folder. /dev/shm is used to get a folder on another
    // file system than tmp.
    char made[] = "/dev/shm/vandrel-vol-XXXXXX";
    struct statvfs a {
    }, b{};
    // Skips unless both statvfs calls and mkdtemp succeed and the two folders report different
    // file-system ids. Otherwise swapping the link would not look like a new volume.
    if (::statvfs(first.c_str(), &a) != 0 || ::mkdtemp(made) == nullptr ||
        ::statvfs(made, &b) != 0 || a.f_fsid == b.f_fsid) {
        fs::remove(made);
        GTEST_SKIP() << "no second file system to swap in";
    }
    const std::string second = std::string(made) + "/";
    ScopedRemoval removal(second);
    fs::create_directories(second + "new");
    // The table names tmp/drive, a link that each round points first at "first", then at the
    // second file system.
    const std::string drive = tmp / "drive/";
    WriteMounts({{drive}});

    // A device change, a click and a selection change on the drive each notice the new volume.
    enum Trigger { DeviceChange, Click, Selection };
    // Each trigger gets a fresh tree and a link back to "first", so that each trigger starts from
    // the same stored serial.
    for (const Trigger trigger : {DeviceChange, Click, Selection}) {
        fs::remove(tmp / "drive");
        fs::create_directory_symlink(first, tmp / "drive");
        auto tree = MakeTree();
        tree->show();
        tree->SetDirectory(drive + "old");
        ASSERT_EQ(tree->GetDirectory(), drive + "old/");
        // The volume serial stored for the drive when it was read on the first file system.
        const std::int64_t before = tree->StoredVolumeSerial(drive);

        fs::remove(tmp / "drive");
        fs::create_directory_symlink(second, tmp / "drive");
        ChangeLog log;
        log.Attach(*tree);
        int clicks = 0;
        tree->OnClick = [&](TDirTree*) { ++clicks; };
        if (trigger == DeviceChange) {
            tree->DeviceChange();
        } else if (trigger == Click) {
            const QPoint at = tree->visualItemRect(tree->Selected()).center();
            // Only a release is sent, and the test shows that the tree reacts to it.
            QMouseEvent release(QEvent::MouseButtonRelease, at, tree->viewport()->mapToGlobal(at),
                                Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
            QApplication::sendEvent(tree->viewport(), &release);
        } else {
            // Selecting the drive node itself, the parent of "old".
            tree->setCurrentItem(tree->FindNode(drive + "old")->parent());
        }

        TDirNode* root = tree->DriveNode(drive);
        // Each trigger makes the tree store the new volume's serial, forget what it read of the
        // drive, select the drive's root and report it once. OnClick is not called, even for the
        // click.
        EXPECT_NE(tree->StoredVolumeSerial(drive), before) << trigger;
        EXPECT_FALSE(TDirTree::IsNodeRead(root)) << trigger;
        EXPECT_TRUE(HasOnlyPlaceholder(root))
            << trigger << ": what was read of the old volume is gone";
        EXPECT_EQ(tree->Selected(), root) << trigger;
        EXPECT_EQ(log.paths, std::vector<std::string>{drive}) << trigger;
        EXPECT_EQ(clicks, 0) << trigger;
    }
}

TEST_F(DirTreeTest, AClickOnAnUnchangedDriveIsReported) {
    const std::string drive = Dir("drive");
    Dir("drive/a");
    WriteMounts({{drive}});
    auto tree = MakeTree();
    tree->show();
    tree->SetDirectory(drive + "a");
    int clicks = 0;
    // Counts only clicks whose sender is this tree.
    tree->OnClick = [&](TDirTree* sender) { clicks += sender == tree.get(); };
    const QPoint at = tree->visualItemRect(tree->Selected()).center();
    QMouseEvent release(QEvent::MouseButtonRelease, at, tree->viewport()->mapToGlobal(at),
                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    // With the volume unchanged, the release on the selected node is passed to OnClick once and
    // the selection stays.
    QApplication::sendEvent(tree->viewport(), &release);
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(tree->GetDirectory(), drive + "a/");
}

TEST_F(DirTreeTest, ARemovableDriveIsNotLookedIntoAndKeepsTheFolderSelectedOnIt) {
    const std::string stick = Dir("usb-stick");
    Dir("usb-stick/docs/x");
    WriteMounts({{stick}});
    // Built directly, since MakeTree makes a plain TDirTree; Loaded is then called by hand.
    TreeWithStick tree(stick);
    tree.Loaded();
    TDirNode* root = tree.DriveNode(stick);
    ASSERT_NE(root, nullptr);
    // A removable drive is labelled with its folder name and is not probed, so it keeps an unread
    // placeholder.
    EXPECT_EQ(root->text(0), QStringLiteral("usb-stick"));
    EXPECT_TRUE(HasOnlyPlaceholder(root));

    ChangeLog log;
    log.Attach(tree);
    // Selecting a folder on the stick still reads down to it and reports it once.
    tree.SetDirectory(stick + "docs");
    EXPECT_EQ(tree.GetDirectory(), stick + "docs/");
    EXPECT_EQ(log.paths, std::vector<std::string>{stick + "docs/"});
}

TEST_F(DirTreeTest, ReloadAfterAFilterChangeSelectsTheFolderAgainOrItsDrive) {
    const std::string drive = Dir("drive");
    Dir("drive/plain/inner");
    Dir("drive/.hidden/inner");
    WriteMounts({{drive}});
    const struct {
        // A folder is selected, then dtNormal hides hidden folders. A folder still shown is
        // selected again; a folder whose parent is now hidden falls back to its drive's root.
        std::string selected;
        std::string after;
    } cases[] = {
        {drive + "plain/inner/", drive + "plain/inner/"},
        {drive + ".hidden/inner/", drive},
    };
    for (const auto& c : cases) {
        auto tree = MakeTree();
        tree->SetDirectory(c.selected);
        ASSERT_EQ(tree->GetDirectory(), c.selected);
        ChangeLog log;
        log.Attach(*tree);
        tree->SetDirTypes({dtNormal});
        EXPECT_EQ(tree->GetDirectory(), c.after);
        // The last report names the new selection, whichever of the two it is.
        EXPECT_EQ(log.paths.back(), c.after);
    }
}

TEST_F(DirTreeTest, ChangeLockHoldsReportsUntilUnlocked) {
    const std::string drive = Dir("drive");
    Dir("drive/a");
    WriteMounts({{drive}});
    auto tree = MakeTree();
    ChangeLog log;
    log.Attach(*tree);
    // While locked, changes of selection are not reported.
    tree->LockChange();
    tree->SetDirectory(drive + "a");
    EXPECT_TRUE(log.paths.empty());
    // Unlocking gives the one report held back, with the folder selected meanwhile.
    tree->UnlockChange();
    EXPECT_EQ(log.paths, std::vector<std::string>{drive + "a/"});
    // The extra unlock keeps the count at 0, and it reports the current folder once more.
    tree->UnlockChange(); // never above 0: reports again
    EXPECT_EQ(log.paths.size(), 2u);
}

TEST_F(DirTreeTest, AListingHandlerTakesThePlaceOfTheFileSystem) {
    const std::string drive = Dir("drive");
    WriteMounts({{drive}});
    // Static, so the Data pointers stay valid for as long as the tree may hold them.
    static int tags[3];
    int closed = 0;
    auto tree = MakeTree([&](TDirTree& t) {
        // FastLoad leaves every drive unread at load time, so the handler is first called when the
        // root is expanded.
        t.SetFastLoad(true);
        t.OnFindDir = [&](TDirTree*, const std::string& path, TDirRec& rec, int& result,
                          bool first) {
            static const char* names[] = {"zeta", "Alpha", "file"};
            // Static, so the position survives from call to call. It is set back to 0 on each
            // first call of a listing.
            static int next = 0;
            if (first) {
                next = 0;
                // A first call opens a listing. The deleter counts closes and owns nothing: it
                // only counts, without freeing the static array.
                rec.FindHandle = std::shared_ptr<void>(tags, [&](void*) { ++closed; });
            }
            // Only the drive root has entries, and after three entries the listing ends. Setting
            // result to 0 is what marks that an entry was found.
            if (path != drive || next == 3)
                return; // no more entries: the handler leaves AResult alone
            rec.Name = names[next];
            // "file" has no directory attribute, so the tree skips it.
            rec.Attr = next == 2 ? 0 : platform::faDirectory;
            rec.Data = &tags[next];
            ++next;
            result = 0;
        };
    });
    TDirNode* root = tree->DriveNode(drive);
    ASSERT_TRUE(HasOnlyPlaceholder(root)) << "FastLoad: no drive is looked into";
    EXPECT_EQ(closed, 0);
    Expand(*tree, root);
    // Case-blind sorting puts Alpha before zeta. Each node keeps the handler's Data: Alpha came
    // second, so it holds tags[1].
    ASSERT_EQ(Children(root), (std::vector<std::string>{drive + "Alpha/", drive + "zeta/"}));
    EXPECT_EQ(root->ChildNode(0)->Entry()->Data, &tags[1]);
    EXPECT_EQ(root->ChildNode(1)->Entry()->Data, &tags[0]);
    EXPECT_GE(closed, 1) << "the handler's listing is closed after use";
}

TEST_F(DirTreeTest, DeletedNodesAreReportedWithoutTheirData) {
    const std::string drive = Dir("drive");
    Dir("drive/a");
    Dir("drive/b");
    WriteMounts({{drive}});
    auto tree = MakeTree();
    Expand(*tree, tree->DriveNode(drive));
    int deleted = 0;
    bool hadData = false;
    // Records whether any node still had its directory entry when it was reported.
    tree->OnDeleteItem = [&](TDirTree*, TDirNode* node) {
        ++deleted;
        hadData = hadData || TDirTree::HasDirEntry(node);
    };
    // Refreshing the drive deletes its two read children, a and b. The test expects each to be
    // reported with its entry already removed, and the drive to be unread again.
    tree->RefreshNode(tree->DriveNode(drive));
    EXPECT_EQ(deleted, 2);
    EXPECT_FALSE(hadData);
    EXPECT_TRUE(HasOnlyPlaceholder(tree->DriveNode(drive)));
}

TEST_F(DirTreeTest, ShareOverlayMarksSambaUserShares) {
    const std::string drive = Dir("drive");
    Dir("drive/public/inside");
    Dir("drive/private");
    Dir("drive/later");
    Dir("usershares");
    // A Samba user-share file whose path= line names drive/public without a trailing "/".
    tmp.write("usershares/public", "#VERSION 2\npath=" + drive + "public\ncomment=\nguest_ok=n\n");
    WriteMounts({{drive}});
    auto tree = MakeTree();
    TDirNode* root = tree->DriveNode(drive);
    Expand(*tree, root);
    auto overlayOf = [&](const std::string& path) { return tree->FindNode(path)->OverlayIndex(); };
    // The overlay is off by default, so even a shared folder has index -1.
    EXPECT_EQ(overlayOf(drive + "public"), -1) << "off by default";

    tree->SetShowShareOverlay(true);
    // Turning the overlay on marks nodes already read: 0 for the shared folder and -1 for the
    // others.
    EXPECT_EQ(overlayOf(drive + "public"), 0);
    EXPECT_EQ(overlayOf(drive + "private"), -1);
    // This share's path ends in "/", and it is still expected to match the later folder.
    tmp.write("usershares/later", "path=" + drive + "later/\n");
    // The share file is new, so the drive is refreshed and read again; nodes read while the
    // overlay is on get their index.
    tree->RefreshNode(root);
    Expand(*tree, root);
    EXPECT_EQ(overlayOf(drive + "later"), 0) << "nodes read while on get theirs";

    // Turning it off clears the index on every marked node.
    tree->SetShowShareOverlay(false);
    EXPECT_EQ(overlayOf(drive + "public"), -1);
    EXPECT_EQ(overlayOf(drive + "later"), -1);
}

TEST_F(DirTreeTest, IconsComeFromTheSharedListAndAHandlerMayChangeThem) {
    const std::string drive = Dir("drive");
    Dir("drive/plain");
    WriteMounts({{drive}});
    auto tree = MakeTree();
    Expand(*tree, tree->DriveNode(drive));
    TDirNode* plain = tree->FindNode(drive + "plain");
    ASSERT_NE(plain, nullptr);
    // A folder shows the closed icon and, when selected, the open icon; both are indexes into the
    // shared SystemImages list.
    EXPECT_EQ(plain->ImageIndex(), tree->ClosedFolderIcon());
    EXPECT_EQ(plain->SelectedIndex(), tree->OpenFolderIcon());
    EXPECT_LT(plain->ImageIndex(), static_cast<int>(tree->SystemImages().size()));

    auto other = MakeTree([](TDirTree& t) {
        // The handler may rewrite a node's icons: here the selected icon becomes the closed one.
        t.OnGetIcon = [](TDirTree*, TDirNode* node) { node->SetSelectedIndex(node->ImageIndex()); };
    });
    Expand(*other, other->DriveNode(drive));
    TDirNode* changed = other->FindNode(drive + "plain");
    EXPECT_EQ(changed->SelectedIndex(), changed->ImageIndex());
}

TEST_F(DirTreeTest, DroppedFilesReachTheHandlerWithTheNodesFolder) {
    const std::string drive = Dir("drive");
    Dir("drive/temp");
    WriteMounts({{drive}});
    // Three files, one with a blank and an accent, to check that the names reach the handler
    // unchanged.
    const std::vector<std::string> files = {tmp.write("one.txt", "1"), tmp.write("deux é.txt", "2"),
                                            tmp.write("three", "3")};
    QMimeData mime;
    QList<QUrl> urls;
    for (const std::string& f : files)
        urls << QUrl::fromLocalFile(QString::fromStdString(f));
    mime.setUrls(urls);

    // With drops accepted, one drop reaches the handler; with drops refused, none does.
    for (const bool accept : {true, false}) {
        auto tree = MakeTree([&](TDirTree& t) { t.SetAcceptDropFiles(accept); });
        tree->show();
        tree->SetDirectory(drive + "temp");
        std::vector<std::string> got;
        std::string dir;
        int calls = 0;
        tree->OnDropFiles = [&](TDirTree*, int, int, const std::string& d,
                                const std::vector<std::string>& f, Qt::KeyboardModifiers) {
            ++calls;
            dir = d;
            got = f;
        };
        // As the desktop delivers a drag: entering, then dropping.
        auto drop = [&](QPoint at) {
            QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(tree->viewport(), &enter);
            QDropEvent e(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(tree->viewport(), &e);
        };
        drop(tree->visualItemRect(tree->FindNode(drive + "temp")).center());
        // A drop below the last node is not passed to OnDropFiles, since the test expects a single
        // call.
        drop(QPoint(10, tree->viewport()->height() - 2)); // below the last node
        EXPECT_EQ(calls, accept ? 1 : 0);
        if (accept) {
            // The handler gets the target node's folder with its trailing "/", and the file paths
            // in their original order.
            EXPECT_EQ(dir, drive + "temp/");
            EXPECT_EQ(got, files);
            // The tree keeps the dropped files after the drop, but it no longer keeps a drop
            // target.
            EXPECT_EQ(tree->DroppedFiles(), files);
            EXPECT_EQ(tree->DropTarget(), nullptr);
        }
    }
}
