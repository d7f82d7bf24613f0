// Gunzip: the one reader of the package's gzip streams, and the one way a
// file's stream is installed. The launcher, `qvpack verify` and the benchmark
// all read package bytes here; no other file of the launcher or its tools
// inflates.
//
// The stream grammar (docs/choices.md, "A valid package stream"): a file's
// package bytes are one or more gzip members (RFC 1952: magic 1f 8b, method
// 8, header, deflate data, CRC-32 and length) back to back, the first at the
// first byte. When a member ends, two bytes 1f 8b start the next one, which
// must be whole as well; any other bytes after the last member are left
// unread. The content is the members' data in order. Anything else is refused
// like a damaged stream: bytes that do not begin with a member (an error page
// of the right length), a member cut short, a wrong header, data, check sum
// or length. Nothing is ever passed through as it stands.
//
// Every function may run on any thread at the same time as others, on
// different files. Each thread keeps its own one-piece decompressor and
// buffer (thread_local) from file to file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "QVLauncher/util/FileToolkit.h"
#include "QVLauncher/util/Signing.h"

// ---- Reading ----------------------------------------------------------------

// What reading a package stream came to.
enum class StreamVerdict {
    Whole,       // the members the grammar asks for; all their content was handed on
    Stopped,     // the sink asked to stop
    NotGzip,     // the bytes do not begin with a gzip member
    Damaged,     // a member's header, data, check sum or length is wrong
    Cut,         // the bytes end inside a member
    ReadFailed,  // the file could not be read (errno in `error`), or it ended inside a member (0)
};

struct StreamReading {
    StreamVerdict verdict = StreamVerdict::Damaged;
    std::string reason;       // what is wrong, for NotGzip, Damaged, Cut and ReadFailed
    int error = 0;            // ReadFailed: the read's errno, 0 when the file ended early
    int members = 0;          // members read whole
    uint64_t bytesAfter = 0;  // after the last member, left unread (of a file: to the range's end)

    bool IsWhole() const { return verdict == StreamVerdict::Whole; }
};

// Reads the stream `bytes` and hands its content to `sink` in pieces of at
// most kIoBlockSize, each filled across members. As zlib's file reading
// does, a piece in which a member turns out damaged is not handed on, while
// the content before a cut is; either way the verdict says what was wrong.
StreamReading ReadGzipStream(std::string_view bytes, const ContentSink& sink);
// The same for `size` bytes at `offset` of the open file `fd` (read with
// pread: the file's position does not move); kToFileEnd reads to its end.
inline constexpr uint64_t kToFileEnd = UINT64_MAX;
StreamReading ReadGzipStream(int fd, uint64_t offset, uint64_t size, const ContentSink& sink);

// ---- Installing -------------------------------------------------------------

// Where a file's package bytes are: in memory, or the content of a file (the
// downloaded "<target>.t") when `path` is set.
struct StreamSource {
    std::string_view bytes;
    std::string path;
};

struct InstallRequest {
    std::string target;        // the file the content becomes ('\' separates folders too)
    ExpectedContent expected;  // what the content must be; empty checks nothing
    // Stop at "<target>.unz" (kUnpackSuffix) and leave the target alone: the
    // launcher's own files, which the updater replaces.
    bool unpackOnly = false;
    // Make the target's folder when it is missing (a file gathered in memory
    // has made nothing in it yet). It is made only once a file cannot be
    // created without it, so a folder is not looked at for every file.
    bool makeFolder = false;
};

struct InstallResult {
    enum class Status {
        Installed,  // the target (or, unpackOnly, "<target>.unz") holds the content
        Damaged,    // the stream breaks the grammar, or its content is not the expected one
        FileError,  // a file operation failed on this machine
    };
    Status status = Status::Damaged;
    std::string reason;  // Damaged: what is wrong with the stream or how the content differs
    int error = 0;       // FileError: errno of the failed operation
    std::string path;    // FileError: the file or folder it failed on

    bool IsInstalled() const { return status == Status::Installed; }
};

// Installs a file's stream: unpacks it as the grammar reads it, checks the
// content against `expected`, and puts it in place. An installed target is
// replaced only by content that passed every check; whatever fails leaves it
// as it was and no temporary behind.
//
// The way is chosen here: content of at most 4 MiB in memory whose length
// and SHA-256 are listed is unpacked in one piece (libdeflate) and, when it
// is exactly that content, written into an unnamed file of the target's
// folder (O_TMPFILE) that is linked in under the target's name once complete
// (a target already there is replaced through "<target>.unz"). Everything
// else, and anything the one-piece way does not take whole, streams through
// zlib into "<target>.unz", which is renamed over the target; so a stream
// that fails, fails for zlib's reason. The named copy is also the way where
// the system has no unnamed files.
InstallResult InstallStream(const StreamSource& source, const InstallRequest& request);
