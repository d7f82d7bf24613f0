// Drives on a system without drive letters: a "drive" is a mount point of the
// mount table, its type follows from the file system and the device.
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>

#include "QVLauncher/util/Env.h"
#include "QVLauncher/util/StringHelper.h"
#include "QVLauncher/util/Utility.h"

namespace {

// One mount point, with the drive type derived from its file system and device.
struct Mount {
    std::string root;  // ends with '/'
    int type = DRIVE_UNKNOWN;
};

// Mount-table fields escape space, tab, newline and backslash as octal.
std::string UnescapeMountField(const std::string& field) {
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        // Needs three characters after the backslash; otherwise the backslash is copied as is.
        if (field[i] == '\\' && field.size() - i > 3) {
            const std::string digits = field.substr(i + 1, 3);
            if (digits.size() == 3 && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '7'; })) {
                // E.g. "My\040Disk" becomes "My Disk"; i then skips the three digits.
                out.push_back(static_cast<char>(std::strtol(digits.c_str(), nullptr, 8)));
                i += 3;
                continue;
            }
        }
        out.push_back(field[i]);
    }
    return out;
}

// The kernel marks removable media (USB sticks, card readers) on the whole
// disk; a partition inherits the mark of its disk.
bool IsRemovableDevice(const std::string& device) {
    struct stat st;
    // Only block-device nodes under /dev/ can be removable, so tmpfs or network sources give
    // false.
    if (device.rfind("/dev/", 0) != 0 || stat(device.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return false;
    const std::string sys =
        "/sys/dev/block/" + std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev)) + "/";
    std::string flag;
    // A partition's sysfs entry has no "removable" file, so the parent disk's directory is read
    // through "..".
    if (!ReadFileBytes(sys + "removable", flag)) ReadFileBytes(sys + "../removable", flag);
    return !flag.empty() && flag[0] == '1';
}

int TypeOfMount(const std::string& device, const std::string& fsType) {
    static const std::set<std::string> kDisk = {"ext2",  "ext3", "ext4",  "xfs",  "btrfs",   "f2fs", "jfs",
                                                "reiserfs", "zfs", "bcachefs", "nilfs2", "vfat", "exfat",
                                                "ntfs", "ntfs3", "fuseblk", "hfsplus", "overlay"};
    static const std::set<std::string> kRemote = {"nfs", "nfs4", "cifs", "smb3", "smbfs", "ceph", "glusterfs",
                                                  "9p", "afs", "fuse.sshfs", "fuse.glusterfs", "davfs"};
    static const std::set<std::string> kOptical = {"iso9660", "udf"};
    static const std::set<std::string> kRam = {"tmpfs", "ramfs"};
    // Local disk file systems, overlay included, are split into fixed and removable by their
    // device.
    if (kDisk.count(fsType) != 0) return IsRemovableDevice(device) ? DRIVE_REMOVABLE : DRIVE_FIXED;
    if (kRemote.count(fsType) != 0) return DRIVE_REMOTE;
    if (kOptical.count(fsType) != 0) return DRIVE_CDROM;
    if (kRam.count(fsType) != 0) return DRIVE_RAMDISK;
    // Unlisted types such as proc or sysfs fall here.
    return DRIVE_UNKNOWN;
}

// Every mount point once, in the order of first appearance; a later mount on
// the same point hides the earlier one, so its type wins.
bool ReadMounts(std::vector<Mount>& mounts) {
    // The table path comes from the current Env, so a test can supply its own table.
    std::ifstream in(platform::CurrentEnv().MountTablePath());
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        SplitText(line, " \t", &fields);
        // Fields are device, mount point and file-system type; shorter lines are skipped.
        if (fields.size() < 3) continue;
        Mount mount;
        mount.root = UnescapeMountField(fields[1]);
        if (mount.root.empty() || mount.root[0] != '/') continue;
        // The trailing '/' keeps MountOf matching whole folders: "/mnt/a/" does not match
        // "/mnt/ab/x".
        if (mount.root.back() != '/') mount.root.push_back('/');
        mount.type = TypeOfMount(UnescapeMountField(fields[0]), fields[2]);
        // A repeat mount point keeps its first position but takes the newer type.
        auto same = std::find_if(mounts.begin(), mounts.end(), [&](const Mount& m) { return m.root == mount.root; });
        if (same != mounts.end())
            same->type = mount.type;
        else
            mounts.push_back(mount);
    }
    return true;
}

// The longest mount point that is a folder prefix of the path.
const Mount* MountOf(const std::vector<Mount>& mounts, const std::string& path) {
    std::string native = NativePath(path);
    if (native.empty() || native[0] != '/') return nullptr;
    // Lets a path equal to a mount point match it: "/mnt/usb" becomes "/mnt/usb/".
    if (native.back() != '/') native.push_back('/');
    const Mount* best = nullptr;
    for (const auto& m : mounts)
        if (native.compare(0, m.root.size(), m.root) == 0 && (best == nullptr || m.root.size() > best->root.size()))
            best = &m;
    return best;
}

}  // namespace

bool GetDrivesOfType(int driveType, std::vector<std::string>& roots) {
    std::vector<Mount> mounts;
    // An unreadable or empty table counts as failure.
    if (!ReadMounts(mounts) || mounts.empty()) return false;
    for (const auto& m : mounts)
        if (m.type == driveType) roots.push_back(m.root);
    return true;
}

bool GetDriveTypeOf(const std::string& path, int& driveType) {
    std::vector<Mount> mounts;
    // A read failure is not reported: no mount matches, the type becomes DRIVE_NO_ROOT_DIR, and
    // the call still returns true.
    ReadMounts(mounts);
    const Mount* m = MountOf(mounts, path);
    driveType = m != nullptr ? m->type : DRIVE_NO_ROOT_DIR;
    return true;
}

bool GetDriveRootOf(const std::string& path, std::string& root) {
    std::vector<Mount> mounts;
    if (!ReadMounts(mounts)) return false;
    const Mount* m = MountOf(mounts, path);
    if (m == nullptr) return false;
    root = m->root;
    return true;
}

bool GetDiskSpace(const std::string& path, uint64_t& totalBytes, uint64_t& freeBytes) {
    uint64_t total = 0, free = 0;
    // On failure the caller's outputs are left unchanged.
    if (!platform::CurrentEnv().DiskSpace(NativePath(path), total, free)) return false;
    totalBytes = total;
    freeBytes = free;
    return true;
}

bool GetBestFixedDrive(std::string& root) {
    root.clear();
    std::vector<std::string> roots;
    if (!GetDrivesOfType(DRIVE_FIXED, roots) || roots.empty()) return false;
    uint64_t best = 0;
    for (const auto& candidate : roots) {
        // IsFolderWritable creates the folder tree and writes and removes a probe file in each
        // candidate root.
        if (!IsFolderWritable(candidate)) continue;
        uint64_t total = 0, free = 0;
        // A failed query leaves free at 0, so that root is never picked.
        GetDiskSpace(candidate, total, free);
        // Strict comparison: on equal free space the earlier root in mount order stays, and a root
        // with 0 free bytes is never chosen.
        if (free > best) {
            best = free;
            root = candidate;
        }
    }
    return !root.empty();
}
