// The launcher's folders and the device id.
#include "QVLauncher/util/Md5.h"
#include "QVLauncher/util/Env.h"
#include "QVLauncher/util/StringHelper.h"
#include "QVLauncher/util/Utility.h"
#include "QVLauncher/util/SystemNames.h"

namespace {


// The remembered game folder as a folder path. A hand-edited file may end
// with a line break or lack the closing separator; neither makes it invalid.
std::string RememberedGameRoot(const std::string& bytes) {
    std::string path;
    AnsiToUtf8(bytes, path);
    while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
    if (!path.empty() && path.back() != '/' && path.back() != '\\') path.push_back('/');
    return path;
}

}  // namespace

std::string GetLauncherDataRoot() {
    const std::string candidate = GetUserDataFolder() + kDataFolderName;
    if (IsFolderWritable(candidate)) return candidate;
    std::string root;
    if (!GetBestFixedDrive(root)) return candidate;
    if (!root.empty() && root.back() == '/') root.pop_back();
    return root + "/" + kDataFolderName;
}

std::string GetGameRoot() {
    const std::string rememberedFile = GetLauncherDataRoot() + kGameRootFileName;
    if (FileExists(rememberedFile)) {
        std::string bytes;
        if (ReadFileBytes(rememberedFile, bytes)) {
            const std::string path = RememberedGameRoot(bytes);
            int driveType = DRIVE_UNKNOWN;
            if (!path.empty() && FolderExists(path) && GetDriveTypeOf(path, driveType) && driveType == DRIVE_FIXED)
                return path;
        }
    }
    std::string base;
    if (!GetBestFixedDrive(base)) base = GetLauncherDataRoot();
    const std::string gameRoot = base + kGameFolderName;
    WriteFileBytes(rememberedFile, gameRoot);
    return gameRoot;
}

void GetDeviceId(std::string& deviceId) {
    std::vector<NetworkAdapter> adapters;
    if (!platform::CurrentEnv().ReadAdapters(adapters)) return;
    std::string addresses;
    for (const auto& adapter : adapters) {
        // Loopback and virtual links without a hardware address carry none.
        if (adapter.hardwareAddress.find_first_not_of('\0') == std::string::npos) continue;
        addresses += BytesToHex(adapter.hardwareAddress);
    }
    if (addresses.empty()) return;
    deviceId = Md5Hex(addresses);
}
