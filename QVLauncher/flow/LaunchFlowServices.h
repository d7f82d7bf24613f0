// ILaunchFlowServices: the outside world of the launch flow besides its window
// – process queries, the game folder, the notice request, the product's
// resource manager and CDN downloader, disk space, process start, identity
// and files. CDefaultLaunchFlowServices (DefaultLaunchFlowServices.h) answers
// with the real components; tests pass fakes.
//
// Everything is called on the UI thread. The two callbacks handed over are
// called later on worker threads.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "QVLauncher/download/HttpAttempt.h"
#include "QVLauncher/resources/ProgressInfo.h"
#include "QVLauncher/util/Utility.h"

struct NoticeRequestParams;

using NoticeResultCallback = std::function<void(std::string, RequestNoticeResult)>;

class ILaunchFlowServices {
public:
    virtual ~ILaunchFlowServices() = default;

    virtual bool IsProcessRunning(const std::string& imagePath) = 0;
    // The game folder, ending with a separator.
    virtual std::string GetGameRoot() = 0;

    // The notice request: the callback is kept for every later request; each
    // Start reports once through it, on a worker thread.
    virtual void SetNoticeResultCallback(NoticeResultCallback callback) = 0;
    // Every failed HTTP attempt of the run (notice request and downloads), on
    // the worker thread that made it. Services without a network ignore it.
    virtual void SetAttemptFailureCallback(std::function<void(const HttpAttemptFailure&)> /*callback*/) {}
    virtual void StartNoticeRequest(std::unique_ptr<NoticeRequestParams> params) = 0;
    // The notice server's address, for naming it after a failure ("" when unknown).
    virtual std::string GetNoticeServerAddress() { return std::string(); }

    // The product's resource manager.
    virtual void SetProgressCallback(ResourceManagerProgressCallback callback) = 0;
    virtual void StartResourceManager(const std::string& launcherFolder, const std::string& gameFolder,
                                      const std::string& cdnUrlRoot) = 0;
    virtual void StartDownload() = 0;
    // The run is ending early (a signal): stops the downloads, waits a bounded
    // time for their workers and saves the records of every file that
    // arrived, so the next run fetches none of them again.
    virtual void StopDownloads() {}
    // After a failed CDN check or download, before the user is asked: when
    // the failure was the CDN's and the notice answer named a CDN not yet
    // tried, the resource manager moves to it and starts again (its reports
    // follow as after StartResourceManager); `from` and `to` get the two
    // manifest addresses. False when the failure stands.
    virtual bool SwitchToNextCdn(std::string& /*from*/, std::string& /*to*/) { return false; }
    virtual std::string GetResourceHash() = 0;
    // The product's CDN downloader has no running task.
    virtual bool IsDownloaderIdle() = 0;

    // Mount point (ending with '/') holding the folder.
    virtual bool GetDriveRootOf(const std::string& folder, std::string& root) = 0;
    virtual bool GetFreeDiskSpace(const std::string& root, uint64_t& freeBytes) = 0;

    // Starts the game executable; `error` gets the errno of a failure.
    virtual bool StartGameProcess(const std::string& exePath, const std::string& workingFolder,
                                  const std::string& arguments, int& error) = 0;

    virtual void GetDeviceId(std::string& deviceId) = 0;
    virtual std::string GetModulePath() = 0;
    virtual bool GetFileVersion(const std::string& path, FileVersion& version) = 0;
    virtual bool FileExists(const std::string& path) = 0;
    virtual void DeleteFile(const std::string& path) = 0;

    // Hands a finished launcher update ("launcher.tmp" in the launcher
    // folder) to the updater, which applies it once this process has ended
    // and starts the launcher again. True when the updater was started: the
    // launcher must end then. Services that cannot restart answer false.
    virtual bool StartLauncherUpdater(const std::string& launcherFolder) {
        (void)launcherFolder;
        return false;
    }
};
