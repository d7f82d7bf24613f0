/*
 * Turns SIGINT and SIGTERM into calls on a watcher thread through a self-pipe. OnSignal counts
 * signals and writes each signal number to the pipe. Watch blocks on the pipe, copies the receiver
 * under its lock and calls it outside the lock. WatchInterruptSignals must run before signals are
 * forwarded; the receiver may be replaced at any time.
 */
#include "QVLauncher/flow/InterruptSignals.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <mutex>
#include <thread>

namespace {

// Read end [0], write end [1]. Both are -1 until WatchInterruptSignals creates the pipe, which
// also marks setup as done.
int g_pipe[2] = {-1, -1};
std::atomic<int> g_signals{0};

std::mutex& ReceiverLock() {
    static std::mutex lock;
    return lock;
}

std::function<void(int)>& Receiver() {
    static std::function<void(int)> receiver;
    return receiver;
}

// Async-signal-safe: an atomic counter, write and _exit only.
void OnSignal(int signal) {
    // The first signal sees 0 here and is forwarded. Any later signal ends the process at once
    // with 128 plus its number, e.g. 130 for SIGINT.
    if (g_signals.fetch_add(1) > 0) _exit(128 + signal);
    // errno is saved because write may change it under the interrupted code.
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    if (write(g_pipe[1], &number, 1) != 1) _exit(128 + signal);
    errno = saved;
}

void Watch() {
    for (;;) {
        unsigned char number = 0;
        const ssize_t n = read(g_pipe[0], &number, 1);
        if (n < 0 && errno == EINTR) continue;
        // EOF or a read error ends the watcher; a read interrupted by a signal is retried.
        if (n != 1) return;
        std::function<void(int)> receiver;
        {
            std::lock_guard<std::mutex> lock(ReceiverLock());
            // The copy lets the receiver run without the lock held, so it may call
            // SetInterruptReceiver itself.
            receiver = Receiver();
        }
        if (!receiver) _exit(128 + number);
        receiver(number);
    }
}

}  // namespace

bool WatchInterruptSignals() {
    // A second call does nothing and reports success.
    if (g_pipe[0] >= 0) return true;
    if (pipe2(g_pipe, O_CLOEXEC) != 0) return false;
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (sigaction(SIGINT, &action, nullptr) != 0 || sigaction(SIGTERM, &action, nullptr) != 0) return false;
    // The watcher is detached and runs for the life of the process.
    std::thread(Watch).detach();
    return true;
}

void SetInterruptReceiver(std::function<void(int signal)> receiver) {
    std::lock_guard<std::mutex> lock(ReceiverLock());
    Receiver() = std::move(receiver);
}
