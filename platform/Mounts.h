#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Mounted file systems, free space and the temporary folder. The "drive" of a path is the
// mounted file system that holds it, named by its mount point ("/" or "/media/usb": no
// trailing "/" except for the root).
namespace platform {

// Values as the drive-type numbers of the class library, so that they can be stored as such.
enum class DriveType {
    Unknown = 0,
    NoRootDir = 1,
    Removable = 2,
    Fixed = 3,
    Remote = 4,
    CDRom = 5,
    RamDisk = 6,
};

struct MountEntry {
    std::string device;     // as the table names it, escapes decoded
    std::string mountPoint; // escapes decoded
    std::string fsType;
    DriveType type = DriveType::Unknown;
};

// The real file systems of a mount table, in table order. A mount point mounted more than
// once keeps only its last entry, the one that is visible.
class MountTable {
public:
    // Text in the format of /proc/self/mounts; kernel and pseudo file systems are left out.
    static MountTable Parse(const std::string& text);
    // An unreadable file gives an empty table.
    static MountTable Read(const std::string& file);
    // The table of the mounts file in force (see SetMountsFile).
    static MountTable Current();

    const std::vector<MountEntry>& Entries() const { return m_entries; }
    // The entry whose mount point is the longest leading run of whole components of an
    // absolute, already resolved path; nullptr when none.
    const MountEntry* Find(const std::string& resolvedPath) const;

private:
    std::vector<MountEntry> m_entries;
};

// Drive type of one mount, by file system and device: optical discs, network file systems,
// RAM disks, removable devices (by /sys/block or a mount under /media, /run/media), fixed.
DriveType ClassifyMount(const std::string& device, const std::string& mountPoint,
                        const std::string& fsType);

// Test seam: reads the mount table from another file; "" restores /proc/self/mounts.
void SetMountsFile(const std::string& path);
const std::string& MountsFile();

// Absolute form of a path with links resolved as far as it exists; the rest is appended with
// "." and ".." applied. A relative path is taken from the current folder.
std::string ResolvePath(const std::string& path);
// Mount point of the drive holding the path (or its nearest existing parent); "" when none.
std::string MountPointOf(const std::string& path);
// NoRootDir when no mounted file system holds the path, Unknown for an empty path.
DriveType DriveTypeOf(const std::string& path);
// The path lies on an optical disc (iso9660, udf, or a /dev/sr* device).
bool IsCDRomPath(const std::string& path);

// Label of a device from the links of /dev/disk/by-label (udev's \xHH escapes decoded);
// "" when it has none.
std::string VolumeLabel(const std::string& device,
                        const std::string& byLabelFolder = "/dev/disk/by-label");
// File-system id of the mount (statvfs f_fsid); -1 when it cannot be read.
std::int64_t VolumeSerial(const std::string& mountPoint);

// Bytes available to the user (statvfs f_bavail * f_frsize) on the file system holding the
// path or its nearest existing parent; a relative path counts from the current folder.
// -1 for an empty path or when nothing can be measured.
std::int64_t FreeSpace(const std::string& path);

// Test seam: when set, FreeSpace asks it first; nullopt lets the real measure through.
using FreeSpaceOverride = std::function<std::optional<std::int64_t>(const std::string& path)>;
void SetFreeSpaceOverride(FreeSpaceOverride hook);

// Whether the open file lies on a file system of kernel interfaces (proc, sysfs and the like),
// whose files have no size of their own and may give bytes for ever (/proc/self/pagemap).
bool OnKernelFileSystem(int fd);

// The same for many files, asking the system once per device: st is the open file's own
// (fstat). A device backed by a disk never holds such a file system. For one run over files
// (a device number freed by an unmount may be given to another file system later); its
// answers may be asked from several threads.
class KernelFileSystems {
public:
    bool Holds(int fd, const struct stat& st);

private:
    std::mutex m_mutex;
    std::vector<std::pair<dev_t, bool>> m_devices;
};

// $TMPDIR when set and not empty, else /tmp; with a trailing "/".
std::string TempPath();

} // namespace platform
