// The log lines every host of the launch flow writes for support: each
// question with its answer, and why the run ended.
#pragma once

#include <string>

#include "QVLauncher/flow/FlowFacts.h"

const char* FlowQuestionName(FlowQuestion question);
const char* FlowEndReasonName(FlowEndReason reason);

// `answer` as ShowMessageBox answers it: 1 first button, 7 second, else closed.
void LogQuestion(FlowQuestion question, const std::string& text, const std::string& button1,
                 const std::string& button2, int answer);
void LogRunEnd(FlowEndReason reason);
