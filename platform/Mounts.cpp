/*
 * Reads the kernel's mount table, keeps only the file systems that hold files, and gives each one
 * a drive type. Path questions resolve the path first and then pick the entry with the longest
 * mount point that holds it. FreeSpace climbs to the nearest existing folder before measuring.
 * VolumeLabel matches udev label links against the device. Kernel file systems are recognised by
 * their statfs magic, and KernelFileSystems caches that answer per device. The mounts file and the
 * free-space hook live in function-local statics so that tests can replace them.
 */
#include "platform/Mounts.h"

#include "platform/FileSys.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <limits>
#include <linux/magic.h>
#include <sstream>
#include <string_view>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr const char* kProcMounts = "/proc/self/mounts";

// Function-local static, set up on first use; SetMountsFile replaces it, and "" puts back the real
// table.
std::string& mountsFile() {
    static std::string file = kProcMounts;
    return file;
}

// Empty until a hook is set, and FreeSpace tests it before calling.
FreeSpaceOverride& freeSpaceHook() {
    static FreeSpaceOverride hook;
    return hook;
}

bool inList(std::string_view value, std::initializer_list<std::string_view> list) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// Kernel interfaces and helper mounts that hold no user files.
bool isPseudoFileSystem(std::string_view fs) {
    return inList(fs, {"proc",       "sysfs",       "cgroup",   "cgroup2",         "devpts",
                       "devtmpfs",   "mqueue",      "debugfs",  "tracefs",         "securityfs",
                       "pstore",     "bpf",         "configfs", "fusectl",         "hugetlbfs",
                       "autofs",     "binfmt_misc", "nsfs",     "efivarfs",        "rpc_pipefs",
                       "nfsd",       "selinuxfs",   "cpuset",   "fuse.gvfsd-fuse", "fuse.portal",
                       "fuse.lxcfs", "none"});
}

// Matches on whole components: "/media" holds "/media" and "/media/usb" but not "/mediafiles". The
// root "/" never matches here except for "/" itself, so Find handles the root apart.
bool isUnder(const std::string& path, std::string_view root) {
    return path.size() >= root.size() && path.compare(0, root.size(), root) == 0 &&
           (path.size() == root.size() || path[root.size()] == '/');
}

// The table escapes blank, tab, newline and backslash as \ooo.
std::string decodeOctal(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Needs three octal digits after the backslash, the first no higher than 3 so the value
        // fits a byte: "\040" gives 32, a blank. Any other backslash is kept as it stands.
        if (s[i] == '\\' && i + 3 < s.size()) {
            const char a = s[i + 1], b = s[i + 2], c = s[i + 3];
            if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && c >= '0' && c <= '7') {
                out += static_cast<char>((a - '0') * 64 + (b - '0') * 8 + (c - '0'));
                i += 3;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

std::string readFirstLine(const std::string& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

// A block device that its driver marks removable; a partition asks its disk.
bool isRemovableDevice(const std::string& device) {
    if (device.rfind("/dev/", 0) != 0)
        return false;
    // Canonicalising turns a link such as a by-uuid name into the kernel's node name, such as
    // "sdb1".
    const std::string name = ExtractFileName(CanonicalPath(device));
    if (name.empty())
        return false;
    const std::string node = "/sys/class/block/" + name;
    std::string flag = readFirstLine(node + "/removable");
    // A partition's node has no removable flag of its own; its canonical sysfs path lies inside
    // the disk's folder, so the flag is read from that parent folder.
    if (flag.empty()) {
        const std::string real = CanonicalPath(node);
        if (real != node)
            flag = readFirstLine(ExtractFilePath(real) + "removable");
    }
    return flag == "1";
}

// Empty components are dropped: "/a//b/" gives {"a", "b"}.
std::vector<std::string> splitComponents(const std::string& path) {
    std::vector<std::string> parts;
    std::size_t i = 0;
    while (i < path.size()) {
        const std::size_t j = path.find('/', i);
        const std::size_t end = j == std::string::npos ? path.size() : j;
        if (end > i)
            parts.push_back(path.substr(i, end - i));
        i = end + 1;
    }
    return parts;
}

std::string joinFrom(const std::string& base, const std::vector<std::string>& parts,
                     std::size_t from) {
    std::string out = base;
    for (std::size_t k = from; k < parts.size(); ++k) {
        if (parts[k] == ".")
            continue;
        if (parts[k] == "..") {
            const auto pos = out.rfind('/');
            // ".." removes the last component but never the leading "/": "/a/b" becomes "/a", and
            // both "/a" and "/" become "/".
            out.erase(pos == 0 || pos == std::string::npos ? 1 : pos);
            continue;
        }
        if (out.back() != '/')
            out += '/';
        out += parts[k];
    }
    return out;
}

// Trailing slashes go first, so "/a/b/" gives "/a"; "/a" gives "/", and a name with no slash gives
// ".", where FreeSpace stops.
std::string lexicalParent(const std::string& path) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    const auto pos = p.rfind('/');
    if (pos == std::string::npos)
        return ".";
    if (pos == 0)
        return "/";
    return p.substr(0, pos);
}

std::string decodeUdevName(const std::string& s) {
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Only the \xHH form is decoded, with either case of hex digit: "My\x20Disk" gives "My
        // Disk"; a backslash in any other form is kept.
        if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x') {
            const int h = hex(s[i + 2]), l = hex(s[i + 3]);
            if (h >= 0 && l >= 0) {
                out += static_cast<char>(h * 16 + l);
                i += 3;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

} // namespace

DriveType ClassifyMount(const std::string& device, const std::string& mountPoint,
                        const std::string& fsType) {
    // Order matters: a disc mounted under /media stays CDRom, and a tmpfs under /media stays
    // RamDisk.
    if (inList(fsType, {"iso9660", "udf"}) || device.rfind("/dev/sr", 0) == 0)
        return DriveType::CDRom;
    if (inList(fsType, {"nfs", "nfs4", "cifs", "smb3", "smbfs", "sshfs", "fuse.sshfs", "9p", "afs",
                        "ncpfs", "coda", "ceph", "glusterfs", "fuse.glusterfs", "davfs",
                        "fuse.davfs2", "fuse.rclone", "fuse.s3fs", "lustre"}))
        return DriveType::Remote;
    if (inList(fsType, {"tmpfs", "ramfs"}))
        return DriveType::RamDisk;
    // The sysfs lookup runs last, only when the mount point alone does not settle it.
    if (isUnder(mountPoint, "/media") || isUnder(mountPoint, "/run/media") ||
        isRemovableDevice(device))
        return DriveType::Removable;
    return DriveType::Fixed;
}

MountTable MountTable::Parse(const std::string& text) {
    MountTable table;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string device, mountPoint, fsType;
        // Lines with fewer than three fields are skipped.
        if (!(fields >> device >> mountPoint >> fsType))
            continue;
        // Decoded before the tests, so an escaped mount point is compared in its real form.
        mountPoint = decodeOctal(mountPoint);
        if (isPseudoFileSystem(fsType) || mountPoint.empty() || mountPoint[0] != '/')
            continue;
        // Anything mounted inside /proc or /sys is dropped whatever its type.
        if (isUnder(mountPoint, "/proc") || isUnder(mountPoint, "/sys"))
            continue;
        // Trailing slashes are trimmed, leaving "/" for the root, so the duplicate test below and
        // Find compare like with like.
        while (mountPoint.size() > 1 && mountPoint.back() == '/')
            mountPoint.pop_back();
        MountEntry entry;
        entry.device = decodeOctal(device);
        entry.mountPoint = mountPoint;
        entry.fsType = fsType;
        entry.type = ClassifyMount(entry.device, entry.mountPoint, entry.fsType);
        auto& v = table.m_entries;
        // Removing the earlier entry for the same mount point keeps only the later, visible mount,
        // placed where that later mount appears in the table.
        v.erase(std::remove_if(v.begin(), v.end(),
                               [&](const MountEntry& e) { return e.mountPoint == mountPoint; }),
                v.end());
        v.push_back(std::move(entry));
    }
    return table;
}

MountTable MountTable::Read(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    // With no table, Find finds nothing, so DriveTypeOf answers NoRootDir for every path.
    if (!in)
        return {};
    std::ostringstream text;
    text << in.rdbuf();
    return Parse(text.str());
}

MountTable MountTable::Current() {
    return Read(mountsFile());
}

const MountEntry* MountTable::Find(const std::string& resolvedPath) const {
    const MountEntry* best = nullptr;
    for (const MountEntry& e : m_entries) {
        // The root holds every absolute path. The longest mount point wins: for "/media/usb/x"
        // with "/" and "/media/usb" mounted, "/media/usb" is chosen. On equal length the earlier
        // entry stays.
        const bool holds = e.mountPoint == "/" ? !resolvedPath.empty() && resolvedPath[0] == '/'
                                               : isUnder(resolvedPath, e.mountPoint);
        if (holds && (!best || e.mountPoint.size() > best->mountPoint.size()))
            best = &e;
    }
    return best;
}

void SetMountsFile(const std::string& path) {
    mountsFile() = path.empty() ? std::string(kProcMounts) : path;
}

const std::string& MountsFile() {
    return mountsFile();
}

std::string ResolvePath(const std::string& path) {
    if (path.empty())
        return {};
    std::string absolute = path;
    if (path[0] != '/') {
        char cwd[PATH_MAX];
        // Without a current folder a relative path cannot be placed, and "" makes callers answer
        // none or Unknown.
        if (::getcwd(cwd, sizeof cwd) == nullptr)
            return {};
        absolute = std::string(cwd) + "/" + path;
    }
    const std::vector<std::string> parts = splitComponents(absolute);
    // The longest leading part that exists is resolved by the system, the rest lexically.
    for (std::size_t k = parts.size() + 1; k-- > 0;) {
        std::string prefix = "/";
        for (std::size_t i = 0; i < k; ++i)
            prefix += (i ? "/" : "") + parts[i];
        char buf[PATH_MAX];
        if (::realpath(prefix.c_str(), buf) != nullptr)
            return joinFrom(buf, parts, k);
    }
    // Reached only if realpath refuses even "/".
    return joinFrom("/", parts, 0);
}

std::string MountPointOf(const std::string& path) {
    const std::string resolved = ResolvePath(path);
    if (resolved.empty())
        return {};
    // The mounts file is read again on each call, so mounts made since the last call are seen.
    const MountTable table = MountTable::Current();
    const MountEntry* e = table.Find(resolved);
    return e ? e->mountPoint : std::string();
}

DriveType DriveTypeOf(const std::string& path) {
    const std::string resolved = ResolvePath(path);
    if (resolved.empty())
        return DriveType::Unknown;
    const MountTable table = MountTable::Current();
    const MountEntry* e = table.Find(resolved);
    return e ? e->type : DriveType::NoRootDir;
}

bool IsCDRomPath(const std::string& path) {
    return DriveTypeOf(path) == DriveType::CDRom;
}

std::string VolumeLabel(const std::string& device, const std::string& byLabelFolder) {
    DIR* dir = ::opendir(byLabelFolder.c_str());
    if (!dir)
        return {};
    // By-label entries are links to device nodes, so comparing canonical paths matches a device
    // named by any link.
    const std::string target = CanonicalPath(device);
    std::string label;
    while (const dirent* d = ::readdir(dir)) {
        const std::string name = d->d_name;
        if (name == "." || name == "..")
            continue;
        // The first link that matches gives the label.
        if (CanonicalPath(IncludeTrailingPathDelimiter(byLabelFolder) + name) == target) {
            label = decodeUdevName(name);
            break;
        }
    }
    ::closedir(dir);
    return label;
}

std::int64_t VolumeSerial(const std::string& mountPoint) {
    struct statvfs s {};
    if (mountPoint.empty() || ::statvfs(mountPoint.c_str(), &s) != 0)
        return -1;
    return static_cast<std::int64_t>(s.f_fsid);
}

std::int64_t FreeSpace(const std::string& path) {
    // The hook answers first; nullopt falls through to the real measure.
    if (freeSpaceHook()) {
        if (const auto v = freeSpaceHook()(path))
            return *v;
    }
    if (path.empty())
        return -1;
    std::string p = path;
    for (;;) {
        struct statvfs s {};
        if (::statvfs(p.c_str(), &s) == 0) {
            // f_bavail counts the blocks free to unprivileged users. The product is capped at the
            // int64 maximum so that a very large total cannot turn negative.
            const unsigned long long bytes =
                static_cast<unsigned long long>(s.f_bavail) * s.f_frsize;
            constexpr auto maxValue =
                static_cast<unsigned long long>(std::numeric_limits<std::int64_t>::max());
            return static_cast<std::int64_t>(std::min(bytes, maxValue));
        }
        // Only a missing component sends us up; any other refusal measures nothing.
        if ((errno != ENOENT && errno != ENOTDIR) || p == "/" || p == ".")
            return -1;
        p = lexicalParent(p);
    }
}

void SetFreeSpaceOverride(FreeSpaceOverride hook) {
    freeSpaceHook() = std::move(hook);
}

std::string TempPath() {
    const char* dir = std::getenv("TMPDIR");
    // Unset or empty TMPDIR falls back to "/tmp/".
    if (dir == nullptr || *dir == '\0')
        return "/tmp/";
    // TMPDIR=/var/tmp and TMPDIR=/var/tmp/ both give "/var/tmp/".
    return IncludeTrailingPathDelimiter(ExcludeTrailingPathDelimiter(dir));
}

namespace {

// Compares the statfs type against magic numbers from linux/magic.h, plus the two whose constants
// are written out.
bool isKernelFileSystemType(unsigned long type) {
    switch (type) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
    case BPF_FS_MAGIC:
    case EFIVARFS_MAGIC:
    case PSTOREFS_MAGIC:
    case DEVPTS_SUPER_MAGIC:
    case SELINUX_MAGIC:
    case BINFMTFS_MAGIC:
    case NSFS_MAGIC:
    case 0x62656570: // configfs
    case 0x65735543: // fusectl
        return true;
    default:
        return false;
    }
}

} // namespace

bool OnKernelFileSystem(int fd) {
    struct statfs st {};
    // A failing fstatfs counts as not a kernel file system.
    return ::fstatfs(fd, &st) == 0 && isKernelFileSystemType(static_cast<unsigned long>(st.f_type));
}

bool KernelFileSystems::Holds(int fd, const struct stat& st) {
    // Kernel file systems have no disk: their devices are anonymous (major 0).
    if (::major(st.st_dev) != 0)
        return false;
    {
        const std::lock_guard lock(m_mutex);
        // A linear scan, with one entry for each anonymous device seen so far.
        for (const auto& [device, kernel] : m_devices)
            if (device == st.st_dev)
                return kernel;
    }
    // fstatfs runs outside the lock. Two threads may both add the same device; lookups stop at its
    // first entry, which gives the same answer.
    struct statfs fs {};
    if (::fstatfs(fd, &fs) != 0)
        return false;
    const bool kernel = isKernelFileSystemType(static_cast<unsigned long>(fs.f_type));
    const std::lock_guard lock(m_mutex);
    m_devices.emplace_back(st.st_dev, kernel);
    return kernel;
}

} // namespace platform
