// Every file, folder, lock and executable name of the launcher, its tools and
// the game, in one place. The names are fixed by the files the launcher must
// work with: the game's installation, the CDN's layout that qvpack writes,
// and the launcher data root earlier launchers left behind. No other source
// file spells one of them.
#pragma once

#include <string>

// The game folder and the CDN.
inline constexpr char kResourceManifestFileName[] = "version.txt";  // game root; each CDN channel
inline constexpr char kPackageFileName[] = "qv_game.qvpkg";         // one per published version
inline constexpr char kGameExecutableName[] = "vmrx_game.exe";      // in the game root
// Appended to a channel's manifest name: its release signature ("version.txt.sig").
inline constexpr char kReleaseSignatureSuffix[] = ".sig";

// Temporaries beside a file while it is being installed: the downloaded
// stream and its unpacked content. Fixed, so a run finds what an interrupted
// one left.
inline constexpr char kDownloadSuffix[] = ".t";
inline constexpr char kUnpackSuffix[] = ".unz";
// Beside a partly arrived "<file>.t": which manifest line its bytes belong to
// ("<file>.t.part"), so a later attempt or run may continue after them.
inline constexpr char kKeptRecordSuffix[] = ".part";
// The keys of the files the last unfinished download of game files (in the
// game root) or launcher files (in the launcher folder) was fetching, whose
// kept bytes the next run resumes or removes.
inline constexpr char kKeptDownloadsFileName[] = "downloads_kept.txt";
inline constexpr char kKeptLauncherDownloadsFileName[] = "launcher_downloads_kept.txt";

// The launcher's own files, in the launcher folder (the game root by default).
inline constexpr char kLauncherManifestFileName[] = "launcher_manifest.txt";
inline constexpr char kLauncherPackageFileName[] = "launcher.tmp";  // a downloaded launcher update

// The launcher data root and what it holds.
inline constexpr char kDataFolderName[] = "VMRX_PC/Zelk/";  // under the application data folder
inline constexpr char kGameFolderName[] = "VMRX/Zelk/";     // the default game root on a drive
inline constexpr char kGameRootFileName[] = "game_root.txt";
inline constexpr char kLauncherCopyName[] = "zelkvmrx.exe";   // the launcher copy the shortcut starts
inline constexpr char kUpdaterFileName[] = "VMRXLauncher.exe";  // the updater, copied here to run
inline constexpr char kShortcutName[] = "Zelk潮汐前线.desktop";  // on the desktop
inline constexpr char kWritableProbeFileName[] = "launcher_test.txt";
// The highest release serial accepted per channel ("channel=serial" lines).
inline constexpr char kAcceptedReleasesFileName[] = "accepted_releases.txt";
inline constexpr char kLogFolderName[] = "logs/";        // the log for support
inline constexpr char kLogFileName[] = "launcher.log";   // rotated to ".1", ".2", ...

// The desktop: the game's name, the icon in the user's icon theme, the
// windows' class (StartupWMClass, Wayland application id) and the menu entry.
inline constexpr char kGameDisplayName[] = "Zelk潮汐前线";
inline constexpr char kDesktopAppId[] = "zelk-launcher";  // icon name and window class
inline constexpr char kMenuEntryFileName[] = "zelk-launcher.desktop";

// Executables as built and installed.
inline constexpr char kLauncherBuildName[] = "zelk-launcher";
inline constexpr char kUpdaterBuildName[] = "vmrx-updater";
// The library of the launcher's windows (docs/architecture.md, "The window
// layer"); the launcher copy in the data root has it beside it by this name.
inline constexpr char kWindowLayerFileName[] = "zelk-launcher-window.so";
inline constexpr char kPublisherBuildName[] = "qvpack";  // the publisher's tool
// Where the package keeps the updater, relative to the launcher's folder
// (/usr/bin/ -> /usr/lib/zelk-launcher/): a private program, not on PATH.
inline constexpr char kUpdaterPackageFolder[] = "../lib/zelk-launcher/";

// The single-instance lock the launcher and the updater share.
inline constexpr char kInstanceLockName[] = "com.velmo.vmrx.pc.zelkQVGameMutex";

// The package of `version` under a CDN base folder or address ending with a
// separator; an empty version means the package at the base itself.
inline std::string PackageFileName(const std::string& base, const std::string& version) {
    return version.empty() ? base + kPackageFileName : base + version + "/" + kPackageFileName;
}
