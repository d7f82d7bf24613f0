// The processor of one game resource file or launcher file.
//
// Streams the file's package bytes into "<target>.t" next to the target
// (target = root folder + the task's name, the manifest key) and, when the
// attempt ends, decompresses that temporary file into the target. An
// installed target is replaced only by a complete, good stream; a failed
// download leaves it as it was. Bytes that
// go beyond what any earlier attempt reached are reported to the bytes-written
// callback, so a retried file is counted once in the progress total.
//
// Driven by one download worker at a time (through the segment processor); the
// bytes-written callback runs on that worker. Created and deleted by
// CCDNResourceDownloader; destroying it closes an open temporary file and
// leaves the files on disk alone. A name that is not a safe relative path is
// refused at BeginData, so nothing is ever written outside the root folder.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "QVLauncher/download/DownloadDataProcessor.h"
#include "QVLauncher/util/FileToolkit.h"
#include "QVLauncher/util/Signing.h"

class CDNResourceDataProcessor : public DownloadDataProcessor {
public:
    explicit CDNResourceDataProcessor(const DownloadTaskInfo& task);
    ~CDNResourceDataProcessor() override;

    CDNResourceDataProcessor(const CDNResourceDataProcessor&) = delete;
    CDNResourceDataProcessor& operator=(const CDNResourceDataProcessor&) = delete;

    // Folder the task's name is appended to; ends with a separator.
    void SetRootFolder(const std::string& folder);
    // What the unpacked file must be (length and SHA-256); a file that differs
    // fails its attempt like a broken stream and the installed file stays.
    void SetExpectedContent(const ExpectedContent& expected);
    // Receives the count of newly written bytes (on the writing worker).
    void SetBytesWrittenCallback(std::function<void(int64_t)> callback);

    bool BeginData(uint32_t contentLength) override;
    bool EndData() override;
    bool WriteData(const char* data, int32_t count) override;
    // Reads the finished target file (untouched output while a file is open).
    bool GetTextData(std::string& out) override;

    std::string GetTargetPath() const;
    std::string GetTemporaryPath() const;

private:
    bool FlushBuffer();
    void CloseFile();

    UniqueFd m_file;  // the temporary file while an attempt writes
    std::string m_rootFolder;
    int32_t m_written = 0;
    int32_t m_maxWritten = 0;
    uint32_t m_expectedLength = 0;
    ExpectedContent m_expectedContent;
    std::function<void(int64_t)> m_onBytesWritten;
    // The engine hands over 1 KiB blocks; they are gathered here and written
    // to disk in large pieces.
    std::vector<char> m_buffer;
    bool m_writeFailed = false;
};
