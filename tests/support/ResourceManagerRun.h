// A resource manager over its own downloader, driven as the main window drives
// it: Start, and once the sizes are known (DownloadTotalSize) and the
// downloader is idle, StartDownload, then wait for the end; after a failure,
// the switch to the next CDN when the manager takes it, and on from there. The manager
// reports on worker threads; an observer sees every report there before the
// driver records its state. Every wait is bounded.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "QVLauncher/cdn/CDNResourceDownloader.h"
#include "QVLauncher/download/EngineOptions.h"
#include "QVLauncher/resources/ResourceManager.h"

namespace qvtest {

class ResourceManagerRun {
public:
    struct Options {
        // Short pauses between segments and attempts keep the tests quick.
        EngineOptions engine{.segmentPause = std::chrono::milliseconds(1),
                             .retryPause = std::chrono::milliseconds(20)};
        std::chrono::milliseconds stateBound{std::chrono::seconds(20)};  // for each of the two waits for a state
        std::chrono::milliseconds idleBound{std::chrono::seconds(20)};   // for the downloader to go idle
    };
    using Observer = std::function<void(ResourceManagerProgressState, const ResourceManagerProgressInfoBase*)>;

    explicit ResourceManagerRun(const Options& options);
    ResourceManagerRun() : ResourceManagerRun(Options{}) {}
    // Waits for the downloader to go idle before the manager goes.
    ~ResourceManagerRun();

    CResourceManager& manager() { return *m_manager; }
    CCDNResourceDownloader& downloader() { return *m_downloader; }
    // REQUIRES: no run in progress.
    void SetObserver(Observer observer) { m_observer = std::move(observer); }

    // A state after which the manager does nothing more by itself.
    static bool IsTerminal(int state);
    void WaitIdle();

    // One run from Start to the end; answers the states reported, progress
    // reports left out.
    std::vector<int> Run(const std::string& launcherFolder, const std::string& gameFolder,
                         const std::string& manifestUrl);
    // The same over several CDNs (the notice answer's): each switch starts
    // the check again, and its states follow in the answer.
    std::vector<int> Run(const std::string& launcherFolder, const std::string& gameFolder,
                         const std::vector<std::string>& manifestUrls);

private:
    Options m_options;
    Observer m_observer;
    std::unique_ptr<CCDNResourceDownloader> m_downloader;
    std::unique_ptr<CResourceManager> m_manager;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<int> m_states;
};

}  // namespace qvtest
