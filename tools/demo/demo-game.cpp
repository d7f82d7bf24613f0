// The demo's game: published as "vmrx_game.exe", installed and started by the
// launcher. It writes what it was started with – its working folder and each
// argument – to "demo_game_started.txt" in its working folder, where the demo
// script reads it back (the launcher starts the game detached and ends, so
// the game's own output would race with the script's), and ends.
#include <unistd.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    char cwd[4096] = {};
    if (getcwd(cwd, sizeof cwd) == nullptr) cwd[0] = '\0';

    std::string report = "Zelk demo game started\n";
    report += "  working folder: " + std::string(cwd) + "\n";
    for (int i = 1; i < argc; ++i) report += "  argument " + std::to_string(i) + ": " + argv[i] + "\n";

    // Written under another name and renamed, so a reader never sees half of it.
    const std::string path = std::string(cwd) + "/demo_game_started.txt";
    const std::string temp = path + ".part";
    std::FILE* file = std::fopen(temp.c_str(), "w");
    if (file == nullptr) return 1;
    const bool written = std::fputs(report.c_str(), file) >= 0;
    if (std::fclose(file) != 0 || !written) return 1;
    return std::rename(temp.c_str(), path.c_str()) == 0 ? 0 : 1;
}
