// The launcher's diagnostic log: the file a player sends to support.
//
// LogLine hands one line to two places: the installed sink (tests read the
// plain line there) and, once OpenLogFile has run, the log file
// "<folder>/launcher.log", where each line carries the local time, the
// thread and the level:
//
//   2026-12-13 14:35:30.123 [41872] ERROR CDN manifest: HTTP 404, attempt 3/10 ...
//
// The file is written with one append per line and no buffer, so a process
// that ends with _exit loses nothing, and several processes (a second
// launcher, the updater) may write to it at once. When it grows past its size
// limit it is rotated: "launcher.log" becomes "launcher.log.1", and so on up to
// the number of old files kept; the oldest goes. A line longer than
// kLogMaxLineBytes is cut in the file (the sink still gets it whole), and a
// line break inside a line continues on an indented line.
//
// Never log the login data, keys or anything a player must not hand on.
//
// LogLine may be called from any thread; sink, file and echo are written
// under one lock, so lines never interleave within the process.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

#include "QVLauncher/util/SystemNames.h"

// Detail: dumps (a failed request's exchange, a manifest's text) for a
// support case; the sink gets them, the file and the echo only after
// SetLogDetail(true) (--verbose).
enum class LogLevel { Info, Warning, Error, Detail };

// An informational line.
void LogLine(std::string line);
void LogLine(LogLevel level, std::string line);
// The line `head` + `tail`, joined only for the sink: the file gets the cut
// line, so a text of many MiB costs no copy when no sink is installed.
void LogLine(LogLevel level, std::string_view head, std::string_view tail);

// Replaces the sink (nullptr restores the discarding default).
void SetLogSink(std::function<void(const std::string&)> sink);

inline constexpr std::uint64_t kLogMaxFileBytes = 1024 * 1024;
inline constexpr int kLogKeptFiles = 3;
inline constexpr std::size_t kLogMaxLineBytes = 4096;

struct LogFileOptions {
    std::uint64_t maxFileBytes = kLogMaxFileBytes;  // rotate once the file is this large
    int keptFiles = kLogKeptFiles;                  // "launcher.log.1" .. ".N"
};

// Starts writing "<folder>/launcher.log" (the folder is created). False when
// the file cannot be opened; logging to the sink goes on regardless. A second
// call switches to the new folder.
bool OpenLogFile(const std::string& folder, LogFileOptions options = {});
// Stops writing the file (tests).
void CloseLogFile();
// The file's path ("" when none is open).
std::string GetLogFilePath();

// Also writes every formatted line to `stream` (--verbose: standard error);
// nullptr stops it.
void SetLogEcho(std::FILE* stream);
// Whether Detail lines reach the file and the echo (default: no).
void SetLogDetail(bool enabled);

// `url` without its query, fragment and login ("user:password@"): what a log
// line may show of an address (a query may carry tokens).
std::string UrlForLog(const std::string& url);
