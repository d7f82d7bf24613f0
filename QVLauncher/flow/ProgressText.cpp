/*
 * Builds the texts the progress line shows: sizes, durations, filled templates and the
 * download-speed line, plus a random tip. SpeedTick keeps a ring of download deltas that the
 * caller owns (the samples, the slot index and the last counter). Each call records one delta,
 * averages the whole ring, and from that fills the chosen template with speed, remaining time and
 * the size text. SelectStatusTemplate picks among the templates that InitStatusTemplates adds.
 */
#include "QVLauncher/flow/ProgressText.h"

#include <algorithm>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iterator>

namespace {

std::string Printf(const char* format, double value) {
    char buffer[64];
    // Output longer than the buffer is cut by snprintf.
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

}  // namespace

std::string FormatSize(uint64_t bytes) {
    // Results step from whole kilobytes to megabytes to gigabytes. For example, 1500 bytes gives
    // 1500/1024 + 1 = 2, so "2KB"; 3,000,000 bytes gives "2.86MB".
    if (bytes <= 1023) return "1 KB";
    if (bytes <= 0xFFFFF) {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%" PRIu64 "KB", bytes / 1024 + 1);
        return buffer;
    }
    if (bytes > 0x3FFFFFFF) return Printf("%.2fG", static_cast<double>(bytes) / 1073741824.0);
    return Printf("%.2fMB", static_cast<double>(bytes) / 1048576.0);
}

std::string FormatSize(int64_t bytes) {
    // Negative sizes read like the smallest size.
    if (bytes < 0) return "1 KB";
    return FormatSize(static_cast<uint64_t>(bytes));
}

std::string FormatDuration(int seconds) {
    char buffer[64];
    // Under a minute shows seconds, under an hour minutes and seconds, and beyond that hours with
    // two decimals. For example, 125 gives 2 and 5, and 5400 gives 1.50.
    if (seconds < 60)
        std::snprintf(buffer, sizeof buffer, "%d秒", seconds);
    else if (seconds < 3600)
        std::snprintf(buffer, sizeof buffer, "%d分%d秒", seconds / 60, seconds % 60);
    else
        std::snprintf(buffer, sizeof buffer, "%.2f小时", seconds / 3600.0);
    return buffer;
}

std::string FillTemplate(const std::string& format, std::initializer_list<std::string> args) {
    return FillTemplate(std::string_view(format), std::vector<std::string>(args));
}

std::string FillTemplate(std::string_view format, const std::vector<std::string>& args) {
    std::string out;
    auto next = args.begin();
    for (size_t i = 0; i < format.size(); ++i) {
        // A lone trailing '%' and a %s with no argument left are copied as they stand. For
        // example, "a%sb%%%s" with {"X"} gives "aXb%%s".
        if (format[i] == '%' && i + 1 < format.size()) {
            if (format[i + 1] == '%') {
                out += '%';
                ++i;
                continue;
            }
            if (format[i + 1] == 's' && next != args.end()) {
                out += *next++;
                ++i;
                continue;
            }
        }
        out += format[i];
    }
    return out;
}

void InitStatusTemplates(StatusTemplateList& templates) {
    // A list that is already filled is kept, so repeated calls add no duplicates.
    if (!templates.empty()) return;
    templates.push_back(std::make_unique<StatusTemplate>(
        StatusTemplate{"资源更新中,速度:%s/秒,预计:%s(%s)", 0, 0.0f, 1.0f}));
    templates.push_back(std::make_unique<StatusTemplate>(StatusTemplate{
        "尊敬的指挥官，游戏即将开始，请您做好准备，战争一触即发，GoGoGo!!!", 1, 0.0f, 1000.0f}));
}

StatusTemplate* SelectStatusTemplate(const StatusTemplateList& templates, StatusTemplate* current,
                                     int stage, float progress) {
    // The current template is kept while it still matches. Otherwise the first match in list order
    // is taken, and with none, the current one stays, which may be null.
    if (current != nullptr && current->Matches(stage, progress)) return current;
    for (const auto& t : templates)
        if (t->Matches(stage, progress)) return t.get();
    return current;
}

std::string SpeedTick(const StatusTemplate& tpl, const std::string& sizeText, int64_t downloaded,
                      int64_t total, int64_t& lastDownloaded, std::vector<int64_t>& speedSamples,
                      int& speedIndex) {
    if (speedSamples.size() < static_cast<size_t>(kSpeedSampleCount))
        speedSamples.resize(kSpeedSampleCount, 0);
    if (speedIndex < 0 || speedIndex >= kSpeedSampleCount) speedIndex = 0;

    // Counters from a report are taken as they come; the arithmetic wraps
    // (64-bit, unsigned) instead of overflowing on absurd ones.
    speedSamples[speedIndex] =
        static_cast<int64_t>(static_cast<uint64_t>(downloaded) - static_cast<uint64_t>(lastDownloaded));
    speedIndex = (speedIndex + 1) % kSpeedSampleCount;

    const uint64_t average = static_cast<uint64_t>(AverageSpeed(speedSamples));
    // The counter is not moved forward here, so the next delta is still measured from the last
    // counter that produced a line.
    if (average == 0 || total <= 0) return "资源下载中...";

    lastDownloaded = downloaded;
    // The remaining time is remaining bytes over the average delta. For example, 10,000,000 total,
    // 4,000,000 downloaded and an average of 200,000 give 30.
    const uint64_t seconds = (static_cast<uint64_t>(total) - static_cast<uint64_t>(downloaded)) / average;
    // Gigabytes at a few bytes a second pass what 32 bits of seconds hold;
    // cut to the 32-bit limit they read as ever, not as a wrapped number.
    const int shownSeconds = static_cast<int>(std::min<uint64_t>(seconds, INT_MAX));
    return FillTemplate(tpl.m_format, {FormatSize(average), FormatDuration(shownSeconds), sizeText});
}

int64_t AverageSpeed(const std::vector<int64_t>& speedSamples) {
    // A short ring averages to 0, which SpeedTick treats as no speed yet.
    if (speedSamples.size() < static_cast<size_t>(kSpeedSampleCount)) return 0;
    uint64_t sum = 0;
    for (int i = 0; i < kSpeedSampleCount; ++i) sum += static_cast<uint64_t>(speedSamples[i]);
    return static_cast<int64_t>(sum / kSpeedSampleCount);
}

std::string FormatSizeText(int64_t downloaded, int64_t total) {
    return FormatSize(downloaded) + "/" + FormatSize(total);
}

void LoadDefaultTips(std::list<std::string>& tips) { tips.push_back(std::string()); }

std::string PickRandomTip(std::list<std::string>& tips) {
    // LoadDefaultTips adds one entry, so the modulo below never divides by zero.
    if (tips.empty()) LoadDefaultTips(tips);
    // The generator is reseeded from the clock on each call, so calls within the same second pick
    // the same index.
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    auto it = tips.begin();
    std::advance(it, std::rand() % static_cast<int>(tips.size()));
    return *it;
}
