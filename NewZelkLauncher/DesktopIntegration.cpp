#include "NewZelkLauncher/DesktopIntegration.h"

#include "NewZelkLauncher/EmbeddedIcons.h"
#include "QVLauncher/util/Utility.h"

namespace {

DesktopEntryInfo EntryInfo() {
    DesktopEntryInfo info;
    info.name = kGameDisplayName;
    info.comment = "更新并启动 Zelk潮汐前线";
    info.icon = kDesktopAppId;
    info.wmClass = kDesktopAppId;
    info.categories = "Game;";
    return info;
}

}  // namespace

std::string UserIconPath(int size) {
    const std::string data = GetUserDataFolder();
    if (data.empty()) return "";
    const std::string n = std::to_string(size);
    return data + "icons/hicolor/" + n + "x" + n + "/apps/" + kDesktopAppId + ".png";
}

void RefreshDesktopIntegration(const std::string& targetPath, const std::string& shortcutName) {
    const std::string data = GetUserDataFolder();
    if (!data.empty()) {
        for (int i = 0; i < kEmbeddedIconCount; ++i) {
            const EmbeddedIcon& icon = kEmbeddedIcons[i];
            WriteFileIfChanged(UserIconPath(icon.size),
                               std::string(reinterpret_cast<const char*>(icon.png), icon.length));
        }
        WriteFileIfChanged(data + "applications/" + kMenuEntryFileName, FormatDesktopEntry(targetPath, EntryInfo()));
    }
    CreateDesktopShortcut(targetPath, shortcutName, EntryInfo());
}
