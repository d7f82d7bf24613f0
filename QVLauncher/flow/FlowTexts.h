// The launch flow's texts in one table, keyed by FlowText: each in Chinese,
// the system's own texts the window shows, and in English for a console whose
// locale is not Chinese. Hosts render the flow's messages and questions with
// it; the flow never matches a text.
//
// Plain functions over a constant table; any thread.
#pragma once

#include <string>

#include "QVLauncher/flow/FlowFacts.h"

enum class FlowLanguage { Chinese, English };

// The language of a locale as the C library picks it: the first of LC_ALL,
// LC_MESSAGES and LANG that is set and not empty; Chinese for "zh" and
// "zh_*", English for anything else (and when none is set). Null pointers
// count as unset.
FlowLanguage FlowLanguageOfLocale(const char* lcAll, const char* lcMessages, const char* lang);
// The same for this process's environment.
FlowLanguage FlowLanguageOfEnvironment();

// The text of `id` in `language`, with its "%s" left as they are.
std::string FlowTextOf(FlowText id, FlowLanguage language = FlowLanguage::Chinese);
// The text of `message` with its arguments filled in.
std::string FlowTextOf(const FlowMessage& message, FlowLanguage language = FlowLanguage::Chinese);
// The name of a step ("获取游戏更新地址", "notice request"); "" for None.
FlowText FlowStepText(FlowStep step);

// "127.0.0.1:8005" of "http://127.0.0.1:8005/live/version.txt": the server
// an address names, for a short status line.
std::string ServerOfAddress(const std::string& url);

// The status line of a failed attempt of `step`'s request: the step, the
// attempt of how many, the server and the reason.
FlowMessage AttemptFailedStatus(FlowStep step, const FlowAttemptFailed& attempt);

// The line a question after a failure shows under its text: the step and
// what failed ("获取游戏更新地址失败:http://127.0.0.1:8005 host unreachable");
// "" when the failure names neither a server, a file nor a reason.
std::string FlowFailureLine(const FlowFailure& failure, FlowLanguage language = FlowLanguage::Chinese);
// A question's whole text: its text, then its failure line when there is one.
std::string FlowPromptText(const FlowPrompt& prompt, FlowLanguage language = FlowLanguage::Chinese);
