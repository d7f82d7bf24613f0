// CDefaultLaunchFlowServices: the launch flow's outside world in the product –
// the download engine (a CCDNResourceDownloader and the CResourceManager over
// it), a notice request, /proc process queries, the mount table, and the
// start of the game executable.
//
// The engine objects get one EngineContext: LIMIT_RATE's cap for the
// downloads, and an attempt observer that hands every failed HTTP attempt of
// the notice request and the downloads to the flow's callback.
//
// Threads: every operation runs on the UI thread; the callbacks installed
// through it run on worker threads (see ILaunchFlowServices).
// Ownership: owns its QVNoticeRequest, which lives as long as the services
// (the window keeps them until the process ends). The downloader and the
// resource manager are made on first use and never destroyed: download
// workers may still call into them while the process ends.
#pragma once

#include <memory>
#include <string>

#include "QVLauncher/flow/LaunchFlowServices.h"

class CCDNResourceDownloader;
class CResourceManager;
class QVNoticeRequest;

// Starts the program at `exePath` (no shell) in `workingFolder` with
// `arguments` split at spaces, the way the game reads its command line.
// False with the errno value in `error` when it could not be started.
bool StartProcess(const std::string& exePath, const std::string& workingFolder,
                  const std::string& arguments, int* error);

// Adds execute permission wherever the file is readable. The game executable
// arrives as a downloaded resource file without it; nothing else downloaded is
// ever made executable.
bool MakeProgramExecutable(const std::string& path);

class CDefaultLaunchFlowServices : public ILaunchFlowServices {
public:
    CDefaultLaunchFlowServices();
    ~CDefaultLaunchFlowServices() override;

    // NOTICE_SERVER=host[:port] on the command line replaces the built-in
    // notice server; the port defaults to 8005. LIMIT_RATE=<rate> caps the
    // download (bytes per second, K/M/G 1024-based); an unreadable value is
    // logged and leaves the download uncapped. Before the first use of the
    // resource manager, which takes the cap when it is made.
    void ApplyCommandLine();
    // The cap LIMIT_RATE asks for: 0 without one, -1 when the value is unreadable.
    static int64_t RateLimitFromCommandLine();

    bool IsProcessRunning(const std::string& imagePath) override;
    std::string GetGameRoot() override;
    void SetNoticeResultCallback(NoticeResultCallback callback) override;
    // The notice request and the downloads report to it.
    void SetAttemptFailureCallback(std::function<void(const HttpAttemptFailure&)> callback) override;
    void StartNoticeRequest(std::unique_ptr<NoticeRequestParams> params) override;
    std::string GetNoticeServerAddress() override { return m_noticeAddress; }
    void SetProgressCallback(ResourceManagerProgressCallback callback) override;
    void StartResourceManager(const std::string& launcherFolder, const std::string& gameFolder,
                              const std::string& cdnUrlRoot) override;
    void StartDownload() override;
    // The resource manager's Stop: the workers stop and every file that
    // arrived is recorded.
    void StopDownloads() override;
    bool SwitchToNextCdn(std::string& from, std::string& to) override;
    std::string GetResourceHash() override;
    bool IsDownloaderIdle() override;
    bool GetDriveRootOf(const std::string& folder, std::string& root) override;
    bool GetFreeDiskSpace(const std::string& root, uint64_t& freeBytes) override;
    bool StartGameProcess(const std::string& exePath, const std::string& workingFolder,
                          const std::string& arguments, int& error) override;
    void GetDeviceId(std::string& deviceId) override;
    std::string GetModulePath() override;
    bool GetFileVersion(const std::string& path, FileVersion& version) override;
    bool FileExists(const std::string& path) override;
    void DeleteFile(const std::string& path) override;
    bool StartLauncherUpdater(const std::string& launcherFolder) override;

    // The product's resource manager (made on first use).
    CResourceManager& ResourceManager();

private:
    // Where failed attempts go: the flow's callback, replaced at any time.
    class AttemptRelay;

    CCDNResourceDownloader& Downloader();

    std::shared_ptr<AttemptRelay> m_attempts;
    uint64_t m_rateLimit = 0;  // LIMIT_RATE's bytes per second; 0: no cap
    CCDNResourceDownloader* m_downloader = nullptr;
    CResourceManager* m_resourceManager = nullptr;
    std::unique_ptr<QVNoticeRequest> m_noticeRequest;
    std::string m_noticeAddress;  // the notice request's server, as its requests name it
};
