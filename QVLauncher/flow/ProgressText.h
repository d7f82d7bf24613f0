// How the main window turns progress reports into what the user sees: the
// message that carries reports to the UI thread, size and duration texts, the
// status-line templates, the download-speed ring and the tip texts.
//
// Everything here is plain computation without state of its own; the launch
// flow (CLaunchFlow) keeps the members and calls these on the UI thread.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// The one message between the worker side and the main window (WM_USER + 100):
// first parameter a ResourceManagerProgressState, second a heap record or null.
inline constexpr int WM_RESOURCE_PROGRESS = 0x464;

// Byte counts as the status line shows them: "1 KB" below 1 KiB (and for any
// negative count), whole KB (rounded up by one) below 1 MiB, "x.xxMB" below
// 1 GiB, "x.xxG" above.
std::string FormatSize(int64_t bytes);
std::string FormatSize(uint64_t bytes);

// "59秒", "1分0秒", "1.50小时".
std::string FormatDuration(int seconds);

// Replaces each "%s" of `format`, left to right, by the next argument; a "%s"
// without argument stays as it is, "%%" becomes "%".
std::string FillTemplate(const std::string& format, std::initializer_list<std::string> args);
std::string FillTemplate(std::string_view format, const std::vector<std::string>& args);

// One status-line template: chosen while the flow's stage equals m_stage and
// the progress lies in [m_from, m_to).
struct StatusTemplate {
    std::string m_format;
    int m_stage = 0;
    float m_from = 0.0f;
    float m_to = 0.0f;

    bool Matches(int stage, float progress) const {
        return m_stage == stage && m_from <= progress && progress < m_to;
    }
};

using StatusTemplateList = std::vector<std::unique_ptr<StatusTemplate>>;

// Fills the launcher's two templates, only when the list is empty.
void InitStatusTemplates(StatusTemplateList& templates);

// Keeps `current` while it matches; otherwise the first matching template of
// the list; when none matches, `current` is returned unchanged (even if null
// or no longer matching).
StatusTemplate* SelectStatusTemplate(const StatusTemplateList& templates, StatusTemplate* current,
                                     int stage, float progress);

// Number of one-second samples in the speed ring.
inline constexpr int kSpeedSampleCount = 6;

// One TIMER_SPEED tick with a selected template: stores the delta since the
// last useful tick at `speedIndex` of the six-sample ring, advances the index
// and answers the status text. Without a measurable speed or total the text
// is "资源下载中..." and `lastDownloaded` stays, so the delta is carried over
// to the next tick. A ring of fewer than six entries is padded with zeros.
std::string SpeedTick(const StatusTemplate& tpl, const std::string& sizeText, int64_t downloaded,
                      int64_t total, int64_t& lastDownloaded, std::vector<int64_t>& speedSamples,
                      int& speedIndex);

// The average of the speed ring in bytes per second (0 without samples).
int64_t AverageSpeed(const std::vector<int64_t>& speedSamples);

// The text "%s/%s" of downloaded and total size (signed form).
std::string FormatSizeText(int64_t downloaded, int64_t total);

// The launcher's tips: one empty text.
void LoadDefaultTips(std::list<std::string>& tips);
// A random element (C generator seeded with the current second); the list is
// filled with LoadDefaultTips when empty.
std::string PickRandomTip(std::list<std::string>& tips);
