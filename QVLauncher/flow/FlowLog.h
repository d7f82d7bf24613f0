// The log lines of the launch flow for support, in English: each question
// with its answer, and how the run ended with the step and cause of a
// failure. The same description of the end closes a console run.
#pragma once

#include <string>

#include "QVLauncher/flow/FlowFacts.h"

const char* FlowQuestionName(FlowQuestion question);
const char* FlowEndReasonName(FlowEndReason reason);
// "SIGINT", "SIGTERM", else "signal N".
std::string SignalName(int signal);

// How the run ended in a few English words: the reason and, after a failure,
// what failed: "the notice request failed at http://127.0.0.1:8005: host
// unreachable (5 attempts)", "the download failed: cannot write
// /games/zelk/version.txt: Read-only file system", "interrupted (SIGTERM)".
std::string DescribeFlowEnd(const FlowEnd& end);

void LogQuestion(const FlowPrompt& prompt, FlowAnswer answer);
void LogRunEnd(const FlowEnd& end);
