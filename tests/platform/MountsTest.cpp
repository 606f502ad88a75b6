/*
 * Tests the mount-table parser and the helpers that map a path to its volume. MountTable::Parse
 * turns the text of a mounts file into entries that carry a drive type, and Find picks the entry
 * that owns a path. The free helpers resolve the real path first, then look it up in the table
 * read from the mounts file. Two guards below redirect the mounts file and the free-space measure
 * for one test and undo the change when they go out of scope. Later tests see the real system
 * again. The remaining tests cover volume serials and labels, free space, the temp folder taken
 * from TMPDIR, and telling kernel interface files from ordinary ones.
 */
#include "platform/Mounts.h"
#include "common/ScopedEnvVar.h"
#include "common/TempDir.h"
#include "platform/FileSys.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace platform;

namespace {

// Points the helpers at the given mounts file while the guard lives. The destructor passes an
// empty name, so the setting does not carry into later tests such as the one that reads the real
// table.
class ScopedMountsFile {
public:
    explicit ScopedMountsFile(const std::string& file) { SetMountsFile(file); }
    ~ScopedMountsFile() { SetMountsFile(""); }
};

// Installs a hook that FreeSpace asks before it measures; the destructor clears it with nullptr.
class ScopedFreeSpace {
public:
    explicit ScopedFreeSpace(FreeSpaceOverride hook) { SetFreeSpaceOverride(std::move(hook)); }
    ~ScopedFreeSpace() { SetFreeSpaceOverride(nullptr); }
};

// Mixes kernel pseudo file systems, a "/" mounted twice, octal-escaped mount points, remote,
// optical, RAM and removable media, and a line with too few fields. The expected list below shows
// which lines are dropped and that the rest keep file order.
const char* kFakeMounts = "proc /proc proc rw,nosuid 0 0\n"
                          "sysfs /sys sysfs rw 0 0\n"
                          "devpts /dev/pts devpts rw 0 0\n"
                          "cgroup2 /sys/fs/cgroup cgroup2 rw 0 0\n"
                          "tmpfs /sys/fs/cgroup tmpfs rw 0 0\n"
                          "mqueue /dev/mqueue mqueue rw 0 0\n"
                          "overlay / overlay rw,lowerdir=/a 0 0\n"
                          "/dev/vda1 / ext4 rw,relatime 0 0\n"
                          "/dev/vda2 /home/my\\040files ext4 rw 0 0\n"
                          "server:/export /mnt/nfs nfs4 rw 0 0\n"
                          "//nas/share /mnt/smb cifs rw 0 0\n"
                          "me@host:/ /mnt/ssh fuse.sshfs rw 0 0\n"
                          "/dev/sr0 /media/cdrom iso9660 ro 0 0\n"
                          "/dev/loop3 /mnt/disc udf ro 0 0\n"
                          "/dev/sr1 /mnt/odd ext2 ro 0 0\n"
                          "tmpfs /run tmpfs rw 0 0\n"
                          "/dev/sdz1 /media/user/KEY vfat rw 0 0\n"
                          "/dev/sdz2 /run/media/user/DISK ext4 rw 0 0\n"
                          "/dev/vdb1 /srv/tab\\011and\\134slash xfs rw 0 0\n"
                          "malformed line\n";

} // namespace

TEST(MountTable, ParsesRealFileSystemsWithTheirDriveTypes) {
    const MountTable table = MountTable::Parse(kFakeMounts);
    // The octal escapes in the mount points come back as a space, a tab and a backslash. A /dev/sr
    // device counts as a CD-ROM even when formatted ext2, and udf counts as a CD-ROM even on a
    // loop device.
    const struct {
        const char* mountPoint;
        const char* device;
        DriveType type;
    } expected[] = {
        // "/" was mounted twice: only the visible (last) entry stays.
        {"/", "/dev/vda1", DriveType::Fixed},
        {"/home/my files", "/dev/vda2", DriveType::Fixed},
        {"/mnt/nfs", "server:/export", DriveType::Remote},
        {"/mnt/smb", "//nas/share", DriveType::Remote},
        {"/mnt/ssh", "me@host:/", DriveType::Remote},
        {"/media/cdrom", "/dev/sr0", DriveType::CDRom},
        {"/mnt/disc", "/dev/loop3", DriveType::CDRom},
        {"/mnt/odd", "/dev/sr1", DriveType::CDRom},
        {"/run", "tmpfs", DriveType::RamDisk},
        {"/media/user/KEY", "/dev/sdz1", DriveType::Removable},
        {"/run/media/user/DISK", "/dev/sdz2", DriveType::Removable},
        {"/srv/tab\tand\\slash", "/dev/vdb1", DriveType::Fixed},
    };
    // The count is asserted first so that the loop never indexes past the end of the table.
    ASSERT_EQ(table.Entries().size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const MountEntry& e = table.Entries()[i];
        SCOPED_TRACE(expected[i].mountPoint);
        EXPECT_EQ(e.mountPoint, expected[i].mountPoint);
        EXPECT_EQ(e.device, expected[i].device);
        EXPECT_EQ(e.type, expected[i].type);
    }
}

TEST(MountTable, FindTakesTheLongestMountByWholeComponents) {
    const MountTable table = MountTable::Parse("/dev/a / ext4 rw 0 0\n"
                                               "/dev/b /home ext4 rw 0 0\n"
                                               "/dev/c /home/u/usb vfat rw 0 0\n"
                                               "/dev/d /media/usb vfat rw 0 0\n");
    // Matching goes by whole path components: "/homework" is not under "/home" and "/home/u/usb2"
    // is not under "/home/u/usb". A trailing slash, as in "/media/usb/", still matches.
    const struct {
        const char* path;
        const char* mountPoint;
    } cases[] = {
        {"/", "/"},
        {"/etc/passwd", "/"},
        {"/homework/x", "/"},
        {"/home", "/home"},
        {"/home/u/usb2/x", "/home"},
        {"/home/u/usb", "/home/u/usb"},
        {"/home/u/usb/a/b", "/home/u/usb"},
        {"/media/usb/", "/media/usb"},
    };
    for (const auto& c : cases) {
        const MountEntry* e = table.Find(c.path);
        ASSERT_NE(e, nullptr) << c.path;
        EXPECT_EQ(e->mountPoint, c.mountPoint) << c.path;
    }
    // An empty table and a relative path both give nullptr, so callers must check for it before
    // using the result.
    EXPECT_EQ(MountTable().Find("/x"), nullptr);
    EXPECT_EQ(table.Find("relative/x"), nullptr);
}

TEST(Mounts, DriveOfAPathFollowsLinksAndMissingTails) {
    TempFolder dir;
    // The temp folder may sit behind a link. Its canonical form is used both for the paths and for
    // the mount line, which must match them.
    const std::string root = CanonicalPath(dir.path());
    std::filesystem::create_directories(root + "/disc/sub");
    std::filesystem::create_directory_symlink(root + "/disc/sub", root + "/link");
    const std::string mounts = dir.write("mounts", "/dev/vda1 / ext4 rw 0 0\n"
                                                   "/dev/sr0 " +
                                                       root + "/disc iso9660 ro 0 0\n");
    ScopedMountsFile fake(mounts);

    // The link leads into the disc mount and the missing tail is kept, so the answer is the disc.
    // In the next check, "disc/.." folds back out, leaving only "/".
    EXPECT_EQ(MountPointOf(root + "/link/missing/file.txt"), root + "/disc");
    EXPECT_EQ(MountPointOf(root + "/disc/../mounts"), "/");
    // "a" does not exist, so ".." simply drops it after the link is replaced.
    EXPECT_EQ(ResolvePath(root + "/link/a/../b"), root + "/disc/sub/b");
    EXPECT_TRUE(IsCDRomPath(root + "/link/x"));
    // "disco" shares the prefix of "disc" but is a different component, so it is not on the disc.
    EXPECT_FALSE(IsCDRomPath(root + "/disco/x"));
    EXPECT_EQ(DriveTypeOf(root), DriveType::Fixed);
    EXPECT_EQ(DriveTypeOf(""), DriveType::Unknown);

    // With no readable mounts file, a path gives an empty mount point and NoRootDir, unlike the
    // Unknown given for an empty path.
    ScopedMountsFile unreadable(root + "/no-such-mounts");
    EXPECT_EQ(MountPointOf(root), "");
    EXPECT_EQ(DriveTypeOf(root), DriveType::NoRootDir);
}

// Runs against the host's own mount table, so it checks only what a root mount gives: the root
// maps to itself, and its serial is not the -1 returned for a path that is no mount.
TEST(Mounts, TheRealTableHoldsTheRoot) {
    EXPECT_EQ(MountPointOf("/"), "/");
    EXPECT_NE(VolumeSerial("/"), -1);
    EXPECT_EQ(VolumeSerial("/no/such/mount"), -1);
}

TEST(Mounts, VolumeLabelDecodesUdevEscapes) {
    TempFolder dir;
    const std::string device = dir.write("dev/sdq1", "");
    std::filesystem::create_directories(dir / "by-label");
    // The label link's name carries \x escapes, which the expected label shows decoded; the second
    // link points at another device and must not be taken for this one.
    std::filesystem::create_symlink(device, dir / "by-label/Mes\\x20donn\\xc3\\xa9es");
    std::filesystem::create_symlink(dir / "dev/other", dir / "by-label/OTHER");

    EXPECT_EQ(VolumeLabel(device, dir / "by-label"), "Mes données");
    EXPECT_EQ(VolumeLabel(dir / "dev/none", dir / "by-label"), "");
    EXPECT_EQ(VolumeLabel(device, dir / "no-folder"), "");
}

TEST(FreeSpace, MeasuresTheNearestExistingParent) {
    TempFolder dir;
    const std::string file = dir.write("file", "x");
    EXPECT_GT(FreeSpace(dir.path()), 0);
    // Nothing below the temp folder exists here, so the measure has to climb to the nearest
    // existing parent.
    EXPECT_GT(FreeSpace(dir / "missing/deeper/archive.qmz"), 0);
    // A file in place of a folder is still on the same file system.
    EXPECT_GT(FreeSpace(file + "/below"), 0);
    // A relative path counts from the current folder, as a path without a drive would.
    EXPECT_GT(FreeSpace("no-such-folder-h4/x.qmz"), 0);
    // An empty path gives -1 instead of measuring the current folder.
    EXPECT_EQ(FreeSpace(""), -1);
}

TEST(FreeSpace, OverrideAnswersFirstAndCanLetTheRealMeasureThrough) {
    TempFolder dir;
    const std::string full = dir / "full/archive.qmz";
    // The hook returns nullopt for every path but one, which lets FreeSpace fall back to the real
    // measure. The real free space of the temp folder is expected to exceed the 10 bytes the hook
    // reports.
    ScopedFreeSpace hook([&](const std::string& path) -> std::optional<std::int64_t> {
        if (path == full)
            return 10;
        return std::nullopt;
    });
    EXPECT_EQ(FreeSpace(full), 10);
    EXPECT_GT(FreeSpace(dir.path()), 10);
}

TEST(TempPath, HonoursTmpdirWithOneTrailingSlash) {
    // An unset or empty TMPDIR falls back to /tmp/, and several trailing slashes collapse to one.
    const struct {
        std::optional<std::string> tmpdir;
        const char* expected;
    } cases[] = {
        {std::nullopt, "/tmp/"},
        {std::string(), "/tmp/"},
        {std::string("/var/tmp"), "/var/tmp/"},
        {std::string("/x/y//"), "/x/y/"},
    };
    for (const auto& c : cases) {
        // TMPDIR is set for one row only; nullopt means unset, as the failure message shows.
        ScopedEnvVar env("TMPDIR", c.tmpdir);
        EXPECT_EQ(TempPath(), c.expected) << c.tmpdir.value_or("(unset)");
    }
}

TEST(KernelFileSystems, TellsKernelInterfacesFromFilesOncePerDevice) {
    TempFolder dir;
    // A file system in memory has an anonymous device, as the kernel's own ones have.
    const std::string shm = std::filesystem::exists("/dev/shm") ? "/dev/shm/" : "";
    const std::string shmFile =
        shm.empty() ? "" : shm + "vandrel-kfs-" + std::to_string(::getpid());
    if (!shmFile.empty())
        std::ofstream(shmFile) << "x";
    const struct {
        std::string path;
        bool kernel;
    } cases[] = {
        {dir.write("plain.txt", "x"), false},
        {"/proc/self/pagemap", true},
        {"/proc/self/status", true},
        {"/sys/kernel/mm/transparent_hugepage/enabled", true},
        {shmFile, false},
    };
    // One object serves both rounds, so its answers must stay right once cached.
    // OnKernelFileSystem is the standalone check and must agree with it.
    KernelFileSystems kinds;
    // Twice over: the second round is answered from what the first learnt.
    for (int round = 0; round < 2; ++round)
        for (const auto& c : cases) {
            if (c.path.empty())
                continue;
            // A file that will not open is reported and skipped, so the other rows still run.
            const int fd = ::open(c.path.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) {
                ADD_FAILURE() << "cannot open " << c.path;
                continue;
            }
            struct stat st {};
            ASSERT_EQ(::fstat(fd, &st), 0);
            // Holds gets the fstat result of the same descriptor along with the descriptor.
            EXPECT_EQ(kinds.Holds(fd, st), c.kernel) << c.path << ", round " << round;
            EXPECT_EQ(OnKernelFileSystem(fd), c.kernel) << c.path;
            ::close(fd);
        }
    if (!shmFile.empty())
        std::filesystem::remove(shmFile);
}
