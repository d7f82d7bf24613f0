// A program of the project started from a test, without a shell: its standard
// input can be a pipe the test writes to, its output a pipe the test reads, a
// file or a terminal. Every wait has a bound; a child still running when the
// object goes is killed and reaped. One test thread uses an object.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace qvtest {

class ChildProcess {
public:
    enum class Input { Inherit, Null, Pipe };
    enum class Output {
        Inherit,
        Pipe,        // standard output and error into one pipe the test reads
        StdoutPipe,  // standard output only; errors go to the test's own
        File,        // standard output and error into `outputPath`, truncated
        AppendFile,  // the same, appended
        Terminal,    // a pseudo-terminal of `rows` x `columns`, input and output
    };
    struct Options {
        Input input = Input::Pipe;
        Output output = Output::Pipe;
        std::string outputPath;
        unsigned short rows = 24, columns = 80;
    };

    // `argv[0]` is the program's path; `environment` is its whole environment
    // ("NAME=value" entries).
    ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                 const Options& options);
    ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& environment)
        : ChildProcess(argv, environment, Options{}) {}
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return m_pid > 0; }
    pid_t pid() const { return m_pid; }
    // The process has ended and was reaped.
    bool ended() const { return m_ended; }

    // Reads output until `text` has appeared `count` times or the output
    // ended; false when it did not appear within `limit`.
    bool WaitForOutput(const std::string& text, int count = 1,
                       std::chrono::milliseconds limit = std::chrono::seconds(30));
    // Reads output until it ends (the last writer closed it) or `limit` passes.
    void ReadToEnd(std::chrono::milliseconds limit);
    // Writes `text` whole to the standard input; false when it could not.
    bool Write(const std::string& text);
    void CloseInput();

    // The exit code once the process ended (reading its output meanwhile and
    // what is left in the pipe after), or -1 when it did not end within
    // `limit` or ended by a signal.
    int Wait(std::chrono::milliseconds limit = std::chrono::seconds(60));
    // Kills the process (when it has not ended) and reaps it.
    void Kill();

    const std::string& output() const { return m_output; }
    // How often `text` appears in the output read so far.
    int Count(const std::string& text) const;

private:
    bool ReadSome(int timeoutMs);

    pid_t m_pid = -1;
    int m_in = -1, m_out = -1;
    bool m_ended = false;
    int m_status = 0;
    std::string m_output;
};

// The test's own environment with `extra` entries ("NAME=value") added or
// overriding those of the same name.
std::vector<std::string> EnvironmentWith(const std::vector<std::string>& extra);

// The environment of a launcher started in a test's own folder `root`: its
// own home, data, runtime and config folders below it and a plain PATH, then
// `extra` ("NAME=value").
std::vector<std::string> LauncherEnvironment(const std::string& root, const std::vector<std::string>& extra = {});

struct ProgramResult {
    bool finished = false;  // false: did not end within the bound (killed)
    int exitCode = -1;
};

// Runs `argv` with the test's environment plus `extraEnv`, output and errors
// into the file `outputPath`, and waits for its end within `bound`.
ProgramResult RunProgram(const std::vector<std::string>& argv, const std::string& outputPath,
                         const std::vector<std::string>& extraEnv = {},
                         std::chrono::milliseconds bound = std::chrono::seconds(30));

// Polls for a condition until the bound passes; true when it held.
template <typename Condition>
bool WaitFor(Condition condition, std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace qvtest
