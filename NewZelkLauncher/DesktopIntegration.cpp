/*
 * Puts the launcher on the user's desktop. The embedded PNG icons go into the hicolor tree under
 * the user data folder. One DesktopEntryInfo, whose icon and window class are both kDesktopAppId,
 * is written as the menu entry and passed to CreateDesktopShortcut. Both entries carry the same
 * TryExec origin.
 */
#include "NewZelkLauncher/DesktopIntegration.h"

#include "NewZelkLauncher/EmbeddedIcons.h"
#include "QVLauncher/util/Utility.h"

namespace {

DesktopEntryInfo EntryInfo(const std::string& origin = std::string()) {
    DesktopEntryInfo info;
    info.tryExec = origin;
    info.name = kGameDisplayName;
    info.comment = "更新并启动 Zelk潮汐前线";
    info.icon = kDesktopAppId;
    info.wmClass = kDesktopAppId;
    info.categories = "Game;";
    return info;
}

// The TryExec value an entry written before holds ("" when none).
std::string TryExecOf(const std::string& entryPath) {
    std::string text;
    // A missing or unreadable entry gives "". When the value has no line break after it, find
    // returns npos and substr takes the rest of the text. Example: a line
    // TryExec=/usr/bin/zelk-launcher followed by Icon=x gives /usr/bin/zelk-launcher.
    if (!ReadFileBytes(entryPath, text)) return std::string();
    const std::string key = "\nTryExec=";
    const size_t at = text.find(key);
    if (at == std::string::npos) return std::string();
    const size_t begin = at + key.size();
    return text.substr(begin, text.find('\n', begin) - begin);
}

}  // namespace

std::string UserIconPath(int size) {
    const std::string data = GetUserDataFolder();
    if (data.empty()) return "";
    const std::string n = std::to_string(size);
    return data + "icons/hicolor/" + n + "x" + n + "/apps/" + kDesktopAppId + ".png";
}

void RefreshDesktopIntegration(const std::string& selfPath, const std::string& targetPath,
                               const std::string& shortcutName) {
    const std::string data = GetUserDataFolder();
    const std::string menuEntry = data.empty() ? std::string() : data + "applications/" + kMenuEntryFileName;
    // Started from the copy itself, the origin is read back from the menu entry, so the TryExec an
    // earlier run wrote is kept.
    const std::string origin = selfPath != targetPath ? selfPath : TryExecOf(menuEntry);
    if (!data.empty()) {
        for (int i = 0; i < kEmbeddedIconCount; ++i) {
            const EmbeddedIcon& icon = kEmbeddedIcons[i];
            WriteFileIfChanged(UserIconPath(icon.size),
                               std::string(reinterpret_cast<const char*>(icon.png), icon.length));
        }
        WriteFileIfChanged(menuEntry, FormatDesktopEntry(targetPath, EntryInfo(origin)));
    }
    CreateDesktopShortcut(targetPath, shortcutName, EntryInfo(origin));
}
