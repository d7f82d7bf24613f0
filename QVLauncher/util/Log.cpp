#include "QVLauncher/util/Log.h"

#include <mutex>

namespace {

std::mutex& SinkMutex() {
    static std::mutex mutex;
    return mutex;
}

std::function<void(const std::string&)>& Sink() {
    static std::function<void(const std::string&)> sink;
    return sink;
}

}  // namespace

void LogLine(std::string line) {
    std::lock_guard<std::mutex> lock(SinkMutex());
    if (Sink()) Sink()(line);
}

void SetLogSink(std::function<void(const std::string&)> sink) {
    std::lock_guard<std::mutex> lock(SinkMutex());
    Sink() = std::move(sink);
}
