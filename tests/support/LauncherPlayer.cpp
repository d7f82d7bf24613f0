#include "tests/support/LauncherPlayer.h"

#include <filesystem>
#include <fstream>

#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;

namespace qvtest {

LauncherPlayer::LauncherPlayer(std::string root) : m_root(std::move(root)), m_game(m_root + "game/") {
    for (const char* folder : {"home", "run", "config", "notice", "data/VMRX_PC/Zelk"})
        fs::create_directories(m_root + folder);
    fs::create_directories(m_game);
    // The runtime folder holds the single-instance lock; XDG wants it private.
    fs::permissions(m_root + "run", fs::perms::owner_all);
    std::ofstream(m_root + "data/VMRX_PC/Zelk/game_root.txt", std::ios::binary) << m_game;
}

bool LauncherPlayer::StartNotice(const std::string& manifestUrl) {
    m_notice = std::make_unique<NginxFixture>(m_root + "notice/");
    m_notice->AddFixedResponse("/", 200, R"({"resdata":[{"Type":"resource","URL":")" + manifestUrl + R"("}]})");
    return m_notice->Start();
}

std::string LauncherPlayer::NoticeError() const { return m_notice ? m_notice->ErrorLog() : std::string(); }

std::string LauncherPlayer::Log() const { return ReadAll(m_root + "data/VMRX_PC/Zelk/logs/launcher.log"); }

std::unique_ptr<ChildProcess> LauncherPlayer::Start(const std::string& binary, std::vector<std::string> args,
                                                    const std::vector<std::string>& wrapper) const {
    std::vector<std::string> argv = wrapper;
    argv.push_back(binary);
    argv.push_back("--console");
    argv.insert(argv.end(), args.begin(), args.end());
    if (m_notice) argv.push_back("NOTICE_SERVER=127.0.0.1:" + std::to_string(m_notice->Port()));
    return std::make_unique<ChildProcess>(argv, LauncherEnvironment(m_root));
}

int LauncherPlayer::Run(const std::string& binary, const std::vector<std::string>& args, std::string& output,
                        std::chrono::milliseconds bound, const std::vector<std::string>& wrapper) const {
    auto run = Start(binary, args, wrapper);
    run->CloseInput();
    const int code = run->Wait(bound);
    output = run->output();
    return code;
}

}  // namespace qvtest
