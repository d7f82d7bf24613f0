/*
 * Starts a child program with its standard input and output wired as the Options ask: a
 * pseudo-terminal, pipes, a file, /dev/null or inherited. Output read from the child accumulates
 * in m_output, where WaitForOutput and Count search it. Wait reaps the child while it keeps
 * draining output, and the destructor closes input, kills any child still running and closes
 * output. The free functions build environments and run a program to completion with its output
 * sent to a file.
 */
#include "tests/support/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// The parent's own environment, which EnvironmentWith copies.
extern char** environ;

namespace qvtest {

namespace {

// The pointers refer into `strings`, which must outlive the returned vector's use.
std::vector<char*> NullTerminated(const std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (const auto& s : strings) pointers.push_back(const_cast<char*>(s.c_str()));
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                           const Options& options) {
    // An empty argv leaves the object unstarted, with no pid and no descriptors.
    if (argv.empty()) return;
    std::vector<char*> args = NullTerminated(argv);
    std::vector<char*> env = NullTerminated(environment);

    if (options.output == Output::Terminal) {
        winsize size{};
        size.ws_row = options.rows;
        size.ws_col = options.columns;
        int master = -1;
        const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
        if (pid < 0) return;
        if (pid == 0) {
            // execve does no PATH search, so argv[0] must be a path; 127 reports that the exec
            // failed.
            execve(args[0], args.data(), env.data());
            _exit(127);
        }
        m_pid = pid;
        m_out = master;
        // Input gets its own duplicate of the master, so CloseInput and the destructor can close
        // the two independently.
        m_in = dup(master);
        return;
    }

    int in[2] = {-1, -1}, out[2] = {-1, -1};
    const bool inPipe = options.input == Input::Pipe;
    const bool outPipe = options.output == Output::Pipe || options.output == Output::StdoutPipe;
    // O_CLOEXEC keeps the pipe ends out of the child except where dup2 places them on standard
    // descriptors, so the child never holds its own pipe's write end open.
    if (inPipe && pipe2(in, O_CLOEXEC) != 0) return;
    if (outPipe && pipe2(out, O_CLOEXEC) != 0) {
        if (inPipe) {
            close(in[0]);
            close(in[1]);
        }
        return;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (inPipe) posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    if (options.input == Input::Null) posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    switch (options.output) {
        case Output::Inherit:
        case Output::Terminal:
            break;
        case Output::Pipe:
            posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
            posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
            break;
        case Output::StdoutPipe:
            posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
            break;
        case Output::File:
        case Output::AppendFile:
            posix_spawn_file_actions_addopen(
                &actions, STDOUT_FILENO, options.outputPath.c_str(),
                O_WRONLY | O_CREAT | (options.output == Output::File ? O_TRUNC : O_APPEND), 0644);
            // stderr shares stdout's open file and offset, so File mode truncates only once and
            // both streams interleave in one file.
            posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
            break;
    }
    // On spawn failure the pid is -1 but the parent's pipe ends are still kept below, so reads
    // just see the end.
    if (posix_spawn(&m_pid, args[0], &actions, nullptr, args.data(), env.data()) != 0) m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    // Closing the parent's copies of the child's ends lets EOF reach the reader once the child and
    // its descendants close theirs.
    if (inPipe) {
        close(in[0]);
        m_in = in[1];
    }
    if (outPipe) {
        close(out[1]);
        m_out = out[0];
    }
}

ChildProcess::~ChildProcess() {
    CloseInput();
    Kill();
    if (m_out >= 0) close(m_out);
}

// Returns false on timeout, error or end of output; a true result means at least one byte was
// appended.
bool ChildProcess::ReadSome(int timeoutMs) {
    if (m_out < 0) return false;
    pollfd p{m_out, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return false;
    char buffer[4096];
    const ssize_t n = read(m_out, buffer, sizeof buffer);
    if (n <= 0) return false;  // the end, or EIO once a terminal's program is gone
    m_output.append(buffer, static_cast<size_t>(n));
    return true;
}

bool ChildProcess::WaitForOutput(const std::string& text, int count, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The time left is recomputed on each pass, so the whole wait stays within `limit`.
    while (Count(text) < count) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !ReadSome(static_cast<int>(left.count()))) return false;
    }
    return true;
}

void ChildProcess::ReadToEnd(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (m_out >= 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return;
        pollfd p{m_out, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) < 0) return;
        // Hang-up also sets revents, and ReadSome then returns false at the end, which ends the
        // loop.
        if (p.revents != 0 && !ReadSome(0)) return;
    }
}

bool ChildProcess::Write(const std::string& text) {
    if (m_in < 0) return false;
    return write(m_in, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

void ChildProcess::CloseInput() {
    if (m_in >= 0) close(m_in);
    m_in = -1;
}

// Returns -1 when not started, on timeout, on a waitpid error or when the child died from a
// signal; the child keeps running after a timeout.
int ChildProcess::Wait(std::chrono::milliseconds limit) {
    if (m_pid <= 0) return -1;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!m_ended) {
        const pid_t done = waitpid(m_pid, &m_status, WNOHANG);
        if (done == m_pid) {
            m_ended = true;
            break;
        }
        if (done < 0 || std::chrono::steady_clock::now() > deadline) return -1;
        // Reading while waiting keeps a chatty child from blocking on a full pipe; the 5 ms sleep
        // covers the case where there is no output to read.
        if (m_out < 0 || !ReadSome(10)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // A program the child started may hold the pipe open: read what is there,
    // without waiting for its end.
    while (ReadSome(0)) {
    }
    return WIFEXITED(m_status) ? WEXITSTATUS(m_status) : -1;
}

void ChildProcess::Kill() {
    if (m_pid <= 0 || m_ended) return;
    kill(m_pid, SIGKILL);
    // A blocking waitpid after SIGKILL reaps the child so no zombie is left.
    waitpid(m_pid, &m_status, 0);
    m_ended = true;
}

int ChildProcess::Count(const std::string& text) const {
    int n = 0;
    // Matches are counted without overlap: "aa" occurs once in "aaa".
    for (size_t at = m_output.find(text); at != std::string::npos; at = m_output.find(text, at + text.size())) ++n;
    return n;
}

std::vector<std::string> EnvironmentWith(const std::vector<std::string>& extra) {
    // Entries of `extra` come first, and an inherited variable whose name any entry of `extra`
    // starts with is dropped; for example, extra {"HOME=/x"} replaces the inherited HOME.
    std::vector<std::string> env = extra;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string prefix = entry.substr(0, entry.find('=')) + "=";
        bool overridden = false;
        for (const auto& x : extra) overridden = overridden || x.compare(0, prefix.size(), prefix) == 0;
        if (!overridden) env.push_back(entry);
    }
    return env;
}

std::vector<std::string> LauncherEnvironment(const std::string& root, const std::vector<std::string>& extra) {
    // Nothing is inherited here; `root` is joined without a separator, so it must end in '/'.
    std::vector<std::string> env = {"HOME=" + root + "home", "XDG_DATA_HOME=" + root + "data",
                                    "XDG_RUNTIME_DIR=" + root + "run", "XDG_CONFIG_HOME=" + root + "config",
                                    "PATH=/usr/bin:/bin"};
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

ProgramResult RunProgram(const std::vector<std::string>& argv, const std::string& outputPath,
                         const std::vector<std::string>& extraEnv, std::chrono::milliseconds bound) {
    ChildProcess::Options options;
    options.input = ChildProcess::Input::Inherit;
    options.output = ChildProcess::Output::File;
    options.outputPath = outputPath;
    ChildProcess child(argv, EnvironmentWith(extraEnv), options);
    ProgramResult result;
    if (!child.started()) return result;
    const int code = child.Wait(bound);
    // `finished` is false on timeout, and the child's destructor then kills it.
    result.finished = child.ended();
    result.exitCode = code;
    return result;
}

}  // namespace qvtest
