// SIGINT and SIGTERM as messages to the launch flow's host.
//
// The handler does only what a signal handler may: it writes the signal's
// number to a pipe (a second signal ends the process at once with 128 + its
// number, for a user who does not want to wait). A watcher thread reads the
// pipe and hands the signal to the receiver, which posts it to the flow's
// thread (CLaunchFlow::Interrupt stops the downloads, saves their records,
// logs the end). Until a receiver is set, a signal ends the process at once
// with 128 + its number: nothing runs yet that would lose work.
//
// WatchInterruptSignals once on the main thread before any other thread
// starts; SetInterruptReceiver from any thread.
#pragma once

#include <functional>

// Installs the handlers and starts the watcher; false when they could not be
// installed (the signals then keep their default action).
bool WatchInterruptSignals();

// Called on the watcher thread with the signal; nullptr: end at once.
void SetInterruptReceiver(std::function<void(int signal)> receiver);
