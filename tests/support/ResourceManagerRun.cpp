/*
 * Drives a CResourceManager through whole runs from the test thread while its reports arrive on
 * worker threads. The progress callback records every state except UpdateProgress under m_mutex
 * and signals m_changed; Run waits on that for DownloadTotalSize or a terminal state, then answers
 * with StartDownload or SwitchToNextCdn outside the lock. The downloader is made before the
 * manager, which is given it by reference, and destroyed after it.
 */
#include "tests/support/ResourceManagerRun.h"

#include <gtest/gtest.h>

#include <thread>

namespace qvtest {

ResourceManagerRun::ResourceManagerRun(const Options& options) : m_options(options) {
    m_downloader = std::make_unique<CCDNResourceDownloader>(options.engine);
    m_manager = std::make_unique<CResourceManager>(*m_downloader);
    // The observer runs outside m_mutex, so it does not hold the lock that Run waits on.
    m_manager->SetProgressCallback([this](ResourceManagerProgressState state,
                                          const ResourceManagerProgressInfoBase* info) {
        if (m_observer) m_observer(state, info);
        std::lock_guard<std::mutex> lock(m_mutex);
        // Progress reports are left out of the list, yet notify_all still wakes Run for them and
        // its predicate sends it back to sleep.
        if (state != UpdateProgress) m_states.push_back(state);
        m_changed.notify_all();
    });
}

ResourceManagerRun::~ResourceManagerRun() {
    // Reset in this order, the manager goes before the downloader it was built on.
    WaitIdle();
    m_manager.reset();
    m_downloader.reset();
}

bool ResourceManagerRun::IsTerminal(int state) {
    return state == CdnCheckConnectFailed || state == CdnCheckContentFailed || state == CdnCheckParseFailed ||
           state == ResourceUpdateFailed || state == LauncherUpdateFailed || state == LauncherUpdateDone ||
           state == ResourceUpdateDone;
}

void ResourceManagerRun::WaitIdle() {
    // Gives up without a sign at idleBound, so a caller cannot tell a timeout from an idle
    // downloader.
    const auto deadline = std::chrono::steady_clock::now() + m_options.idleBound;
    while (m_downloader && !m_downloader->IsIdle() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

std::vector<int> ResourceManagerRun::Run(const std::string& launcherFolder, const std::string& gameFolder,
                                         const std::string& manifestUrl) {
    return Run(launcherFolder, gameFolder, std::vector<std::string>{manifestUrl});
}

std::vector<int> ResourceManagerRun::Run(const std::string& launcherFolder, const std::string& gameFolder,
                                         const std::vector<std::string>& manifestUrls) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Cleared so that each Run returns only the states of its own run.
        m_states.clear();
    }
    m_manager->Start(launcherFolder, gameFolder, manifestUrls);
    std::unique_lock<std::mutex> lock(m_mutex);
    // Each state that waits for the driver is answered once.
    size_t answered = 0;
    for (;;) {
        const bool arrived = m_changed.wait_for(lock, m_options.stateBound, [&] {
            return m_states.size() > answered &&
                   (IsTerminal(m_states.back()) || m_states.back() == DownloadTotalSize);
        });
        // A timed-out wait fails the test through EXPECT_TRUE but still returns the states
        // recorded so far.
        EXPECT_TRUE(arrived);
        if (!arrived) break;
        answered = m_states.size();
        const int state = m_states.back();
        if (state == ResourceUpdateDone || state == LauncherUpdateDone) break;
        // The lock is released before calling into the manager, since the callback takes m_mutex
        // for each report.
        lock.unlock();
        bool goesOn = true;
        if (state == DownloadTotalSize) {
            WaitIdle();
            m_manager->StartDownload();
        } else {
            // The remaining states here are the failure states; a false answer from the switch
            // ends the run.
            goesOn = m_manager->SwitchToNextCdn();
        }
        lock.lock();
        if (!goesOn) break;
    }
    lock.unlock();
    WaitIdle();
    std::lock_guard<std::mutex> again(m_mutex);
    return m_states;
}

}  // namespace qvtest
