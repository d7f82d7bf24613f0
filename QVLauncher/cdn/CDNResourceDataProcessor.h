// The processor of one game resource file or launcher file.
//
// Streams the file's package bytes into "<target>.t" next to the target
// (target = root folder + the task's name, the manifest key) and, when the
// file's bytes are all there, installs them with InstallStream
// (QVLauncher/util/Gunzip.h), which chooses how. A file of less than 1 MiB of
// package bytes is gathered in memory instead and installed from there. An
// installed target is replaced only by a complete, good stream; a failed
// download leaves it as it was. Launcher files are only unpacked into
// "<target>.unz" (SetKeepUnpacked): their content goes into the launcher
// package and the updater replaces the installed files.
//
// The temporary names are fixed per target, so a run finds what an
// interrupted one left: BeginData removes them before an attempt that starts
// the file afresh (those the batch found in the folder, and those this
// processor made), a failed attempt removes them, and success leaves only the
// target. The temporary file is open only while the file's own bytes arrive,
// so a segment of thousands of small files holds one descriptor at a time.
//
// Resuming: a file of 1 MiB and more gets a record "<target>.t.part"
// (KeptBytesRecord: its manifest line) before its first byte goes into
// "<target>.t". When an attempt is cut, "<target>.t" and its record stay; a
// later attempt, a retry or a new run trusts those bytes only when the record
// names the same line (GetKeptBytes), continues after them, and still checks
// the whole stream when it completes. A stream that fails that check (bytes
// that are no gzip stream included), or a disk error, throws the kept bytes
// away, so the next attempt starts afresh. A file whose bytes are all kept completes like one
// whose last byte just arrived (SetResumePoint; unpacked on the pool when
// there is one). Smaller files are the ones gathered in memory: they leave no
// "<target>.t" or record and are fetched whole again, as a record per small
// file would cost more than it saves.
//
// A file is finished as soon as its last byte arrives, not when its segment
// ends: unpacked, installed and announced through the completed callback, so
// what arrived before a cut or a kill later in the segment stays installed.
// Later attempts of the segment leave a finished file alone. With an unpack
// pool (SetUnpackPool) the unpacking runs there while the worker goes on with
// the segment's next bytes; the completed callback then comes from the pool's
// thread, and EndData waits for the unpack and answers its result, so a file
// that does not unpack well still fails its attempt. Bytes that
// go beyond what any earlier attempt reached are reported to the bytes-written
// callback, so a retried file is counted once in the progress total; bytes
// kept from an earlier run go to the bytes-kept callback instead.
//
// Driven by one download worker at a time (through the segment processor); the
// bytes-written callback runs on that worker. Created and deleted by
// CCDNResourceDownloader; destroying it waits for an unpack under way, closes
// an open temporary file and leaves the files on disk alone. Whoever deletes
// it holds no lock the completed callback takes (EndData has normally waited
// already). A name that is not a safe relative path is
// refused at BeginData, so nothing is ever written outside the root folder.
#pragma once

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "QVLauncher/cdn/KeptBytesRecord.h"
#include "QVLauncher/download/DownloadDataProcessor.h"
#include "QVLauncher/util/FileToolkit.h"
#include "QVLauncher/util/Gunzip.h"
#include "QVLauncher/util/Signing.h"

class LeftoverTemporaries;
class UnpackPool;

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
    // Receives the count of bytes taken over from an earlier run (on the worker).
    void SetBytesKeptCallback(std::function<void(int64_t)> callback);
    // Called on the writing worker once the file is finished well.
    void SetCompletedCallback(std::function<void()> callback);
    // Called on the writing worker when a file operation fails: errno, path.
    void SetFileErrorCallback(std::function<void(int, const std::string&)> callback);

    bool BeginData(uint32_t contentLength) override;
    bool EndData() override;
    bool WriteData(const char* data, int32_t count) override;
    // Reads the finished target file (untouched output while a file is open).
    bool GetTextData(std::string& out) override;
    // The trusted bytes of "<target>.t"; all of them once the file is finished.
    uint64_t GetKeptBytes() override;
    void SetResumePoint(uint64_t count) override;

    std::string GetTargetPath() const;
    std::string GetTemporaryPath() const;
    std::string GetUnpackedPath() const;
    std::string GetRecordPath() const;
    // The record's text for this task's manifest line.
    std::string RecordText() const { return Record().Text(); }

    // Unpacks finished files on `pool` (not owned; it outlives the
    // processor) instead of on the writing worker. Null: on the worker.
    void SetUnpackPool(UnpackPool* pool) { m_unpackPool = pool; }
    // What the batch's folders held before it: a fresh start removes only
    // the temporaries found there and those this processor made. Null:
    // every temporary name is removed.
    void SetLeftoverTemporaries(std::shared_ptr<LeftoverTemporaries> leftovers) {
        m_leftovers = std::move(leftovers);
    }

    // Launcher files: EndData stops after unpacking into GetUnpackedPath(),
    // which GetTextData reads; the owner removes it.
    void SetKeepUnpacked(bool keep) { m_install.unpackOnly = keep; }

private:
    // Where the file stands. An attempt runs from BeginData to EndData; a
    // file that is finished stays so for the later attempts of its segment.
    enum class State {
        Idle,         // no attempt under way (none yet, or the last one ended unfinished)
        Fresh,        // an attempt that starts the file afresh: what it stores goes when it is cut
        Keeping,      // the attempt's bytes are "<target>.t" beside its record: kept when it is cut
        WriteFailed,  // the disk refused this attempt's bytes: it fails, and they go
        Installed,    // finished well (or being unpacked on the pool): attempts leave it alone
        Spoiled,      // finished, but it did not install: the next attempt starts afresh
    };

    KeptBytesRecord Record() const { return KeptBytesRecord(m_taskInfo, m_install.expected.sha256); }
    // Whether the file's bytes gather in memory rather than in "<target>.t".
    bool GathersInMemory() const;
    bool IsResumable() const;
    // The file's last byte is here (or was kept): finished and announced,
    // through the pool when there is one.
    void Complete();
    // Closes the temporary file and installs the bytes; `early`: the file's
    // last byte came in the middle of an attempt (installed on the pool when
    // there is one, answering true meanwhile).
    bool Finish(bool early);
    bool WriteToDisk(const char* data, int32_t count);
    struct UnpackJob {
        std::vector<char> bytes;  // a small file's package bytes
        std::promise<InstallResult> outcome;
    };
    // Installs `bytes`, or "<target>.t" when null, and, when `announce`,
    // calls the completed callback. Touches no member the writing worker
    // changes meanwhile.
    InstallResult Unpack(bool announce, const std::vector<char>* bytes);
    bool ApplyUnpack(const InstallResult& outcome);
    // Waits for an unpack on the pool and applies its outcome.
    void CollectUnpack();
    bool OpenFile();
    bool FlushBuffer();
    bool CloseFile();
    void RemoveTemporaries();
    bool Fail(int errorNumber, const std::string& path);

    State m_state = State::Idle;
    // The target (filled in at unpacking), what its content must be, and
    // whether it is only unpacked.
    InstallRequest m_install;
    std::string m_rootFolder;
    UniqueFd m_file;  // the temporary file while its bytes arrive
    std::function<void()> m_onCompleted;
    std::function<void(int, const std::string&)> m_onFileError;
    std::function<void(int64_t)> m_onBytesWritten;
    std::function<void(int64_t)> m_onBytesKept;
    bool m_reportedFileError = false;  // one file error is reported per attempt
    int64_t m_written = 0;             // bytes of the file in this attempt, kept ones included
    int64_t m_maxWritten = 0;          // the most any attempt reached
    uint64_t m_keptOnDisk = 0;         // what GetKeptBytes found trustworthy
    uint64_t m_resumeFrom = 0;         // where the next attempt's bytes start
    // The engine hands over 1 KiB blocks; they are gathered here and written
    // to disk in large pieces, or, for a small file, kept whole until it is
    // unpacked.
    std::vector<char> m_buffer;
    UnpackPool* m_unpackPool = nullptr;
    std::shared_ptr<LeftoverTemporaries> m_leftovers;
    // A temporary may have been made by this processor (a file opened, a
    // record written, an unpack started): its removal is not left to what
    // the folder held before.
    bool m_madeTemporaries = false;
    std::future<InstallResult> m_unpack;  // valid while an unpack on the pool is owed
};
