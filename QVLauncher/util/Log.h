// The launcher's single diagnostic log function.
//
// The product's sink discards everything; nothing depends on the output.
// Tests and the console front end can install a sink to read the lines.
// LogLine may be called from any thread; the sink is called under a lock.
#pragma once

#include <functional>
#include <string>

void LogLine(std::string line);

// Replaces the sink (nullptr restores the discarding default).
void SetLogSink(std::function<void(const std::string&)> sink);
