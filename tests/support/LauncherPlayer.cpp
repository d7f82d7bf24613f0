/*
 * Builds the launcher's own folder tree under a test root and starts the launcher binary inside
 * it, optionally behind a notice server and a wrapper command. The constructor must run first so
 * the data root names the game folder. The NOTICE_SERVER argument is built at each Start from the
 * port known then, so a notice server started after a launcher is not seen by that launcher. Run
 * is Start plus closing the input and a bounded Wait, with the output read so far copied out.
 */
#include "tests/support/LauncherPlayer.h"

#include <unistd.h>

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
    // The stream is a temporary that flushes and closes at the end of the statement; the file
    // holds the game path with its trailing slash and no newline.
    std::ofstream(m_root + "data/VMRX_PC/Zelk/game_root.txt", std::ios::binary) << m_game;
}

bool LauncherPlayer::StartNotice(const std::string& manifestUrl) {
    m_notice = std::make_unique<NginxFixture>(m_root + "notice/");
    // The answer is a JSON body naming one resource entry, with manifestUrl inserted as is between
    // the quotes.
    m_notice->AddFixedResponse("/", 200, R"({"resdata":[{"Type":"resource","URL":")" + manifestUrl + R"("}]})");
    return m_notice->Start();
}

std::vector<std::string> LauncherPlayer::GameDiskWrapper(const std::string& image, const std::string& size,
                                                         std::string& why) const {
    const std::string mkfs = "/usr/sbin/mkfs.ext4";
    // Both checks come before any file is made; either one missing returns an empty wrapper with
    // `why` set.
    if (::geteuid() != 0 || ::access(mkfs.c_str(), X_OK) != 0) {
        why = "needs root and " + mkfs;
        return {};
    }
    const std::string log = m_root + "disk.txt";
    // The image is made without a journal, and -F lets mkfs format a plain file.
    if (RunProgram({mkfs, "-q", "-F", "-O", "^has_journal", image, size}, log).exitCode != 0) {
        why = "mkfs failed: " + ReadAll(log);
        return {};
    }
    // Inside sh -c, $0 is the image and $1 the game folder, the two words after the script; after
    // the mount, shift drops $1 and exec "$@" runs the remaining words, which Start appends as the
    // launcher and its arguments.
    const std::string mountAndRun = "mount -o loop \"$0\" \"$1\" && shift && exec \"$@\"";
    std::vector<std::string> wrapper = {"/usr/bin/unshare", "-m", "--propagation", "private", "/bin/sh", "-c",
                                        mountAndRun, image, m_game};
    // The wrapper is tried once with /bin/true so a mount that cannot be made shows up here with
    // its log rather than inside a test run.
    std::vector<std::string> probe = wrapper;
    probe.push_back("/bin/true");
    const ProgramResult result = RunProgram(probe, log);
    if (!result.finished || result.exitCode != 0) {
        why = "cannot mount a disk image in a private mount namespace: " + ReadAll(log);
        return {};
    }
    return wrapper;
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
    // With standard input closed first, a launcher that reads from it sees end of input at once
    // instead of waiting out the bound.
    run->CloseInput();
    const int code = run->Wait(bound);
    // Output is copied even when Wait returned -1 after the bound; the child still running is
    // killed when `run` goes out of scope.
    output = run->output();
    return code;
}

}  // namespace qvtest
