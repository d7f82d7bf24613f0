#include "tools/qvpack/PackageStreamWriter.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// How much of the package may wait in the page cache before the disk is asked
// to start writing it: the flush before the rename then has little left to do.
constexpr int64_t kWritebackBytes = 8 << 20;

bool PwriteAll(int fd, const unsigned char* data, size_t size, int64_t offset) {
    while (size > 0) {
        ssize_t n = ::pwrite(fd, data, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
        offset += n;
    }
    return true;
}

}  // namespace

PackageStreamWriter::PackageStreamWriter(int fd, std::string path, size_t count, std::string spillFolder,
                                         size_t memoryBudget)
    : m_fd(fd),
      m_path(std::move(path)),
      m_spillFolder(std::move(spillFolder)),
      m_memoryBudget(memoryBudget),
      m_slots(count) {}

bool PackageStreamWriter::Append(size_t index, const unsigned char* data, size_t size) {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_failed) return false;
    if (size == 0) return true;
    Slot& slot = m_slots[index];
    if (index == m_front) {
        DrainFront(lock);
        if (m_failed) return false;
        if (!m_writing && slot.pieces.empty()) {
            m_writing = true;
            lock.unlock();
            const bool ok = WritePackage(data, size);
            const int why = errno;
            lock.lock();
            m_writing = false;
            if (!ok) {
                errno = why;
                FailLocked("cannot write " + m_path + ": " + std::strerror(why));
                return false;
            }
            return true;
        }
        // Another thread is writing this stream's earlier bytes; these follow
        // them as soon as it is done, so they wait in memory whatever the budget.
    }
    Piece piece;
    if (index == m_front || m_memory + size <= m_memoryBudget) {
        piece.bytes.assign(data, data + size);
        m_memory += size;
    } else if (!Spill(lock, data, size, piece)) {
        return false;
    }
    slot.pieces.push_back(std::move(piece));
    // The writer of the front may have finished meanwhile; then nobody else
    // would write these bytes before the next call.
    if (index == m_front) DrainFront(lock);
    return !m_failed;
}

bool PackageStreamWriter::Finish(size_t index) {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_failed) return false;
    m_slots[index].finished = true;
    DrainFront(lock);
    return !m_failed;
}

void PackageStreamWriter::Cancel() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_failed = true;
}

bool PackageStreamWriter::Failed() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_failed;
}

bool PackageStreamWriter::Close(int64_t& bytes, std::string& error) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_failed) {
        error = m_error;
        return false;
    }
    if (m_front != m_slots.size()) {
        error = "the package of " + m_path + " was closed before every stream was complete";
        return false;
    }
    bytes = m_written;
    return true;
}

int64_t PackageStreamWriter::SpilledBytes() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_spilled;
}

// Writes what waits at the front and moves the front past complete streams,
// until the front stream has nothing waiting and is still being made. Only one
// thread writes at a time (m_writing); the others leave the work to it, and it
// looks again after each write.
void PackageStreamWriter::DrainFront(std::unique_lock<std::mutex>& lock) {
    while (!m_failed && !m_writing && m_front < m_slots.size()) {
        Slot& slot = m_slots[m_front];
        if (slot.pieces.empty()) {
            if (!slot.finished) return;
            ++m_front;
            continue;
        }
        std::deque<Piece> pieces;
        pieces.swap(slot.pieces);
        m_writing = true;
        lock.unlock();
        size_t freed = 0;
        std::string error;
        const bool ok = WritePieces(pieces, freed, error);
        lock.lock();
        m_writing = false;
        m_memory -= freed;
        if (!ok) FailLocked(error);
    }
}

// Runs outside the lock, as the only writer.
bool PackageStreamWriter::WritePieces(std::deque<Piece>& pieces, size_t& memoryFreed, std::string& error) {
    std::vector<unsigned char> buffer;
    for (Piece& piece : pieces) {
        if (piece.spillOffset < 0) {
            if (!WritePackage(piece.bytes.data(), piece.bytes.size())) {
                error = "cannot write " + m_path + ": " + std::strerror(errno);
                return false;
            }
            memoryFreed += piece.bytes.size();
            continue;
        }
        buffer.resize(std::min(kIoBlockSize, piece.spillSize));
        for (size_t done = 0; done < piece.spillSize;) {
            const size_t n = std::min(buffer.size(), piece.spillSize - done);
            if (!ReadExactAt(m_spill.Get(), buffer.data(), n, static_cast<uint64_t>(piece.spillOffset) + done)) {
                error = "cannot read back the spill file in " + m_spillFolder + ": " +
                          (errno != 0 ? std::strerror(errno) : "it is shorter than written");
                return false;
            }
            if (!WritePackage(buffer.data(), n)) {
                error = "cannot write " + m_path + ": " + std::strerror(errno);
                return false;
            }
            done += n;
        }
        // Give the disk space back; the spill file may grow to a large part
        // of the package otherwise.
        ::fallocate(m_spill.Get(), FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, piece.spillOffset,
                    static_cast<off_t>(piece.spillSize));
    }
    return true;
}

bool PackageStreamWriter::WritePackage(const unsigned char* data, size_t size) {
    if (!WriteAll(m_fd, data, size)) return false;
    m_written += static_cast<int64_t>(size);
    if (m_written - m_writebackFrom >= kWritebackBytes) {
        // Starts the writing and returns; errors show in the caller's fsync.
        ::sync_file_range(m_fd, m_writebackFrom, m_written - m_writebackFrom, SYNC_FILE_RANGE_WRITE);
        m_writebackFrom = m_written;
    }
    return true;
}

bool PackageStreamWriter::Spill(std::unique_lock<std::mutex>& lock, const unsigned char* data, size_t size,
                                Piece& piece) {
    if (!m_spill) {
        std::string name = m_spillFolder + "/.spill-XXXXXX";
        UniqueFd fd(::mkostemp(name.data(), O_CLOEXEC));
        if (!fd) {
            FailLocked("cannot create a spill file in " + m_spillFolder + ": " + std::strerror(errno));
            return false;
        }
        // Only the descriptor is needed: nothing stays on the disk after it.
        ::unlink(name.c_str());
        m_spill = std::move(fd);
    }
    const int64_t at = m_spillEnd;
    m_spillEnd += static_cast<int64_t>(size);
    const int fd = m_spill.Get();
    lock.unlock();
    const bool ok = PwriteAll(fd, data, size, at);
    const int why = errno;
    lock.lock();
    if (!ok) {
        FailLocked("cannot write the spill file in " + m_spillFolder + ": " + std::strerror(why));
        return false;
    }
    m_spilled += static_cast<int64_t>(size);
    piece.spillOffset = at;
    piece.spillSize = size;
    return true;
}

// The first failure is the one reported; after Cancel the producer's own
// error is, so the writer adds none.
void PackageStreamWriter::FailLocked(const std::string& error) {
    if (m_failed) return;
    m_failed = true;
    m_error = error;
}
