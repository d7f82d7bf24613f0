// File, disk and system helpers of the launcher.
//
// Paths are native UTF-8 paths. A backslash in a path is a folder separator
// too (manifest keys use it), so every function here accepts both '/' and '\'
// and turns backslashes into slashes before it touches the file system.
// Folder paths end with a separator and are joined to names by concatenation.
//
// All functions report success as a bool, never show a message and never
// throw. They may run on any thread; CreateFolderTree serialises itself with a
// process-wide lock. What they learn of the machine (mounts, disk space,
// adapters, the user's folders, the executable, process exit) comes from the
// current platform::Env (Env.h), which a test may replace.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// ---- Files -------------------------------------------------------------------

// Native form of a path: backslashes become slashes.
std::string NativePath(const std::string& path);

// True when the path names a regular file that can be opened for reading.
bool FileExists(const std::string& path);
// FileExists that also gives the file's size, from the same single look-up.
bool FileExistsWithSize(const std::string& path, int64_t& size);
// FileExistsWithSize for `relative` ('\\' separates folders too) below the
// folder open as `folder` (a descriptor, or AT_FDCWD): one fstatat, with the
// kernel's walk from that folder and no path text built but `scratch`'s.
bool FileExistsWithSizeAt(int folder, std::string_view relative, std::string& scratch, int64_t& size);
bool FolderExists(const std::string& path);
// Deletes the file when FileExists; true when it existed (even if the delete failed).
bool DeleteFileIfExists(const std::string& path);
// Creates every missing folder along the path (the path itself is a folder).
// False when the folder is not there afterwards, with errno from the step
// that failed (a read-only disk says EROFS, not "no such folder").
bool CreateFolderTree(const std::string& path);
// True when "launcher_test.txt" can be created in the folder (creates the folder).
bool IsFolderWritable(const std::string& folder);

// UTF-8 text file; an optional byte-order mark is skipped.
bool ReadUtf8TextFile(const std::string& path, std::string& text);
bool ReadFileBytes(const std::string& path, std::string& bytes);
// Writes UTF-8 without byte-order mark (with one only when the text itself
// begins with U+FEFF, so that ReadUtf8TextFile gives it back unchanged);
// creates the folder when missing.
bool WriteUtf8TextFile(const std::string& path, const std::string& text);
bool WriteFileBytes(const std::string& path, const std::string& bytes);
// Copies a file with its permission bits. With `failIfExists` an existing
// destination is left alone and the answer is false.
bool CopyFileTo(const std::string& source, const std::string& destination, bool failIfExists);
// Everything before the last separator; false (out unchanged) when there is none.
bool GetFolderOfPath(const std::string& path, std::string& folder);

struct FileVersion {
    uint16_t major = 0;
    uint16_t minor = 0;
    uint16_t build = 0;
    uint16_t revision = 0;
};
// Reads the version embedded in an executable at build time. A file without
// one answers true and leaves `version` untouched; a missing file answers false.
bool GetFileVersion(const std::string& path, FileVersion& version);

// ---- Disks -------------------------------------------------------------------

enum DriveType : int {
    DRIVE_UNKNOWN = 0,
    DRIVE_NO_ROOT_DIR = 1,
    DRIVE_REMOVABLE = 2,
    DRIVE_FIXED = 3,
    DRIVE_REMOTE = 4,
    DRIVE_CDROM = 5,
    DRIVE_RAMDISK = 6,
};

// Mount points (ending with '/') of the given type, in mount-table order.
bool GetDrivesOfType(int driveType, std::vector<std::string>& roots);
// Type of the mount that holds the path (DRIVE_NO_ROOT_DIR when none does).
// Always true.
bool GetDriveTypeOf(const std::string& path, int& driveType);
// Mount point (ending with '/') that holds the path; false when none does.
bool GetDriveRootOf(const std::string& path, std::string& root);
// Total size and all free bytes of the disk that holds the path.
bool GetDiskSpace(const std::string& path, uint64_t& totalBytes, uint64_t& freeBytes);
// The writable fixed drive with the most free bytes; the first wins ties.
bool GetBestFixedDrive(std::string& root);

// ---- System paths, identity, platform --------------------------------------

// Full path of the running executable.
std::string GetModulePath();
// That path up to and including its last separator.
std::string GetModuleFolder();
// Executable path of a process ("" when it cannot be read).
std::string GetProcessImagePath(int pid);

// <application data>/VMRX_PC/Zelk/ (see docs/platform.md for the fallbacks).
std::string GetLauncherDataRoot();
// The game folder remembered in "game_root.txt" in the launcher data root.
std::string GetGameRoot();
// 32 upper-case hex digits from the hardware addresses of the network
// adapters; `deviceId` is left unchanged when there is no adapter.
void GetDeviceId(std::string& deviceId);

// Opens an address in the user's browser.
bool OpenUrlInBrowser(const std::string& url);

// Process-unique numbers for objects (1 on the first call).
int NextInstanceId();

class CCustomInstanceID {
public:
    CCustomInstanceID();
    virtual ~CCustomInstanceID() = default;
    int m_nInstanceId;
};

// Ends the process at once with exit code 0; no destructors, no clean-up.
// In the product it never returns. A test's exit handler may return, so every
// caller returns at once after calling it and touches nothing afterwards.
void TerminateSelf();

// Asks the kernel to back the 2 MiB-aligned interior of [data, data + size)
// with huge pages when it is first touched: a buffer of many MiB (a release
// manifest, its index) then costs a few page faults instead of one per
// 4 KiB, each of which is expensive on a virtual machine. Call it before the
// memory is written. Nothing changes when the kernel says no; errno is kept.
void AdviseHugePages(const void* data, size_t size);

// What a freedesktop launcher entry says besides its Exec line; empty
// fields are left out. `name` "" takes the entry's file name without
// ".desktop".
struct DesktopEntryInfo {
    std::string name;
    std::string comment;
    std::string icon;        // an icon theme name, or an absolute path
    std::string wmClass;     // StartupWMClass: the windows' WM_CLASS
    std::string categories;  // e.g. "Game;"
    // TryExec: a desktop hides the entry once this program is gone (the
    // launcher the entry's copy was made from, after its package is removed).
    std::string tryExec;
};
// The text of a launcher entry whose Exec is `targetPath` (quoted and
// escaped as the format asks).
std::string FormatDesktopEntry(const std::string& targetPath, const DesktopEntryInfo& info);

// Writes a freedesktop launcher entry `linkName` into the desktop folder whose
// Exec is `targetPath`. Failures are ignored by the caller.
bool CreateDesktopShortcut(const std::string& targetPath, const std::string& linkName,
                           const DesktopEntryInfo& info = {});
// The user's data folder ($XDG_DATA_HOME, else ~/.local/share; the
// Env's AppDataFolder), ending with '/'; "" when unknown. The
// application menu ("applications/") and the icon theme ("icons/") live there.
std::string GetUserDataFolder();
// Writes `bytes` to `path` (folders created) unless it holds them already;
// true when the file holds them afterwards.
bool WriteFileIfChanged(const std::string& path, const std::string& bytes);
// The user's desktop folder, ending with '/'.
std::string GetDesktopFolder();

// Starts argv[0] with the arguments argv[1..] (no shell) in `workingFolder`
// ("" keeps the current one), detached from the launcher so that it outlives
// it. `searchPath` looks argv[0] up in PATH. False with an errno value in
// `errorCode` (when not null) when the program could not be started,
// including a failed exec.
bool SpawnDetachedProcess(const std::vector<std::string>& argv, const std::string& workingFolder, bool searchPath,
                          int* errorCode);

// Folder of the per-user lock files ($XDG_RUNTIME_DIR, else /tmp), ending with '/'.
std::string GetLockFolder();
