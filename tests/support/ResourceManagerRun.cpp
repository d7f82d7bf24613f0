#include "tests/support/ResourceManagerRun.h"

#include <gtest/gtest.h>

#include <thread>

namespace qvtest {

ResourceManagerRun::ResourceManagerRun(const Options& options) : m_options(options) {
    m_downloader = std::make_unique<CCDNResourceDownloader>(options.engine);
    m_manager = std::make_unique<CResourceManager>(*m_downloader);
    m_manager->SetProgressCallback([this](ResourceManagerProgressState state,
                                          const ResourceManagerProgressInfoBase* info) {
        if (m_observer) m_observer(state, info);
        std::lock_guard<std::mutex> lock(m_mutex);
        if (state != UpdateProgress) m_states.push_back(state);
        m_changed.notify_all();
    });
}

ResourceManagerRun::~ResourceManagerRun() {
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
    const auto deadline = std::chrono::steady_clock::now() + m_options.idleBound;
    while (m_downloader && !m_downloader->IsIdle() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

std::vector<int> ResourceManagerRun::Run(const std::string& launcherFolder, const std::string& gameFolder,
                                         const std::string& manifestUrl) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_states.clear();
    }
    m_manager->Start(launcherFolder, gameFolder, manifestUrl);
    std::unique_lock<std::mutex> lock(m_mutex);
    auto last = [this] { return m_states.empty() ? 0 : m_states.back(); };
    EXPECT_TRUE(m_changed.wait_for(lock, m_options.stateBound,
                                   [&] { return IsTerminal(last()) || last() == DownloadTotalSize; }));
    if (last() == DownloadTotalSize) {
        lock.unlock();
        WaitIdle();
        m_manager->StartDownload();
        lock.lock();
        EXPECT_TRUE(m_changed.wait_for(lock, m_options.stateBound, [&] { return IsTerminal(last()); }));
    }
    lock.unlock();
    WaitIdle();
    std::lock_guard<std::mutex> again(m_mutex);
    return m_states;
}

}  // namespace qvtest
