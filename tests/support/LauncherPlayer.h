// A player of the console launcher, for tests that run the real program
// against a CDN: home, data, runtime and config folders of its own below a
// folder of the test, the game folder remembered in its data root, and a
// notice server (nginx) that points the launcher at one manifest address.
//
// Use from one thread: construct, StartNotice(), then Start() or Run() the
// launcher as often as needed. Every wait is bounded; a launcher still
// running when its ChildProcess goes is killed.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/NginxFixture.h"

namespace qvtest {

class LauncherPlayer {
public:
    // `root` ends with '/' and exists; the game folder is root + "game/".
    explicit LauncherPlayer(std::string root);

    // The notice server answers every POST with the address `manifestUrl`.
    // False when nginx did not start (NoticeError() says why).
    bool StartNotice(const std::string& manifestUrl);
    std::string NoticeError() const;

    const std::string& GameRoot() const { return m_game; }
    // A disk of its own for the game folder: an ext4 image of `size` (as
    // mkfs takes it, "16M") made at `image`, and the wrapper that mounts it
    // over the game folder in a private mount namespace for a Start or Run.
    // Empty, with `why` set, where that cannot be done (it needs root).
    std::vector<std::string> GameDiskWrapper(const std::string& image, const std::string& size, std::string& why) const;
    // The launcher's log, the file a player sends to support.
    std::string Log() const;

    // `binary` --console ARGS NOTICE_SERVER=..., standard input a pipe,
    // output and errors into one pipe. `wrapper` runs in front of the
    // launcher and execs it with its arguments (a private mount namespace).
    std::unique_ptr<ChildProcess> Start(const std::string& binary, std::vector<std::string> args,
                                        const std::vector<std::string>& wrapper = {}) const;
    // Runs to the end with the standard input closed: the exit code (-1 when
    // it did not end within `bound`), its output in `output`.
    int Run(const std::string& binary, const std::vector<std::string>& args, std::string& output,
            std::chrono::milliseconds bound = std::chrono::seconds(120),
            const std::vector<std::string>& wrapper = {}) const;

private:
    std::string m_root;
    std::string m_game;
    std::unique_ptr<NginxFixture> m_notice;
};

}  // namespace qvtest
