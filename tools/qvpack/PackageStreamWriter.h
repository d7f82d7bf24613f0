// PackageStreamWriter puts the gzip streams that several threads make, in
// whatever order they finish, into one package file in index order.
//
// The stream at the front (the lowest index not yet complete) goes straight
// into the package as it is made. The others wait in memory, up to a budget
// shared by all of them, and beyond it in one spill file in a given folder
// (unlinked at once, so nothing is left behind whatever happens); a stream
// that reaches the front first writes out what it left waiting. So the
// package is written once, both cores stay busy when one file takes long, and
// memory stays bounded.
//
// Threads: Append and Finish for one index come from one thread at a time, in
// the stream's order; different indexes may be fed from any threads at once.
// Close and the constructor run on the owner's thread, Close after every
// producer has stopped. The file descriptor stays the caller's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "QVLauncher/util/FileToolkit.h"

class PackageStreamWriter {
public:
    static constexpr size_t kDefaultMemoryBudget = 16u << 20;

    // `fd` is the package, open for writing at its start; `path` names it in
    // errors. `count` streams, indexes 0 to count - 1.
    PackageStreamWriter(int fd, std::string path, size_t count, std::string spillFolder,
                        size_t memoryBudget = kDefaultMemoryBudget);

    // The next bytes of stream `index`. False once the writer has failed or
    // was cancelled: the producer should stop.
    bool Append(size_t index, const unsigned char* data, size_t size);
    // Stream `index` is complete.
    bool Finish(size_t index);
    // Stops the writer: a producer failed, the package will not be used.
    void Cancel();
    bool Failed();

    // True when every stream lies in the package, in order; `bytes` is then
    // its length. Otherwise `error` says what failed (empty after Cancel).
    bool Close(int64_t& bytes, std::string& error);

    // Bytes that went through the spill file (for tests and measurements).
    int64_t SpilledBytes();

private:
    // A waiting piece of a stream: in memory, or a range of the spill file.
    struct Piece {
        std::vector<unsigned char> bytes;
        int64_t spillOffset = -1;
        size_t spillSize = 0;
    };
    struct Slot {
        std::deque<Piece> pieces;
        bool finished = false;
    };

    void DrainFront(std::unique_lock<std::mutex>& lock);
    bool WritePieces(std::deque<Piece>& pieces, size_t& memoryFreed, std::string& error);
    bool WritePackage(const unsigned char* data, size_t size);
    bool Spill(std::unique_lock<std::mutex>& lock, const unsigned char* data, size_t size, Piece& piece);
    void FailLocked(const std::string& error);

    const int m_fd;
    const std::string m_path;
    const std::string m_spillFolder;
    const size_t m_memoryBudget;

    std::mutex m_mutex;
    std::vector<Slot> m_slots;
    size_t m_front = 0;       // the lowest index not yet wholly in the package
    bool m_writing = false;   // a thread writes to the package outside the lock
    bool m_failed = false;
    std::string m_error;
    size_t m_memory = 0;      // bytes of waiting pieces in memory
    // Touched only by the thread that writes (m_writing), or after Close.
    int64_t m_written = 0;        // bytes in the package
    int64_t m_writebackFrom = 0;  // the disk was asked to write what lies before
    UniqueFd m_spill;
    int64_t m_spillEnd = 0;
    int64_t m_spilled = 0;
};
