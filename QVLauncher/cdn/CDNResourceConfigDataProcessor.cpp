/*
 * Constructs the manifest download's processor: a DownloadTextProcessor given kManifestLimit as
 * its limit.
 */
#include "QVLauncher/cdn/CDNResourceConfigDataProcessor.h"

CDNResourceConfigDataProcessor::CDNResourceConfigDataProcessor(const DownloadTaskInfo& task)
    : DownloadTextProcessor(task, kManifestLimit) {}
