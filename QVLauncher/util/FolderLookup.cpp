#include "QVLauncher/util/FolderLookup.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <thread>

#include "QVLauncher/util/Utility.h"

namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// Fewer paths than this a run are not worth a thread.
constexpr size_t kPathsPerThread = 4096;
// Room made up front for a path and a name.
constexpr size_t kReservedPath = 512;

}  // namespace

FolderLookup::FolderLookup(int root) : m_root(root) {
    // Made where it is created: a lookup that runs on a thread of its own
    // then allocates nothing there for ordinary paths (a thread's first
    // allocation sets up memory of its own, hundreds of page faults).
    m_open.reserve(kMaxOpenFolders);
    m_last.reserve(kReservedPath);
    m_scratch.reserve(kReservedPath);
}

bool FolderLookup::FileExistsWithSize(std::string_view relative, int64_t& size) {
    if (relative.empty()) return false;
    size_t base = 0;  // where the base name starts
    bool emptyComponent = IsSeparator(relative.front());
    for (size_t i = 0; i < relative.size(); ++i) {
        if (!IsSeparator(relative[i])) continue;
        if (i + 1 < relative.size() && IsSeparator(relative[i + 1])) emptyComponent = true;
        base = i + 1;
    }
    if (base == 0 || base == relative.size() || emptyComponent)
        return FileExistsWithSizeAt(m_root, relative, m_scratch, size);
    const int folder = OpenFolder(relative, base - 1);
    if (folder == kWalkFromRoot) return FileExistsWithSizeAt(m_root, relative, m_scratch, size);
    if (folder < 0) return false;
    return FileExistsWithSizeAt(folder, relative.substr(base), m_scratch, size);
}

int FolderLookup::OpenFolder(std::string_view relative, size_t end) {
    const std::string_view folder = relative.substr(0, end + 1);  // with its separator
    // The folder of the last path again (nearly every path): as it was left.
    if (folder == m_last && !m_open.empty()) {
        if (m_open.back().end == end) return m_open.back().fd.Get();
        if (!m_open.back().fd) return -1;
    }
    // The folders both paths share stay open: an open folder ends before a
    // separator of the last path's folder, so it is shared when the paths
    // agree up to and with that separator.
    const size_t common = static_cast<size_t>(
        std::mismatch(m_last.begin(), m_last.end(), folder.begin(), folder.end()).first - m_last.begin());
    while (!m_open.empty() && m_open.back().end >= common) m_open.pop_back();
    m_last.assign(folder);
    if (!m_open.empty() && m_open.back().end == end) return m_open.back().fd.Get();
    // A folder known to be missing (or no folder) has no files.
    if (!m_open.empty() && !m_open.back().fd) return -1;
    if (m_open.size() == kMaxOpenFolders) m_open.pop_back();
    for (;;) {
        const size_t from = m_open.empty() ? 0 : m_open.back().end + 1;
        const int parent = m_open.empty() ? m_root : m_open.back().fd.Get();
        // The last free slot takes the rest of the path in one step.
        size_t next = end;
        if (m_open.size() + 1 < kMaxOpenFolders) {
            next = from;
            while (next < end && !IsSeparator(relative[next])) ++next;
        }
        m_scratch.assign(relative.substr(from, next - from));
        std::replace(m_scratch.begin(), m_scratch.end(), '\\', '/');
        UniqueFd fd(openat(parent, m_scratch.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!fd) {
            // Only "not there" and "not a folder" say what the whole walk
            // would say; anything else (no descriptor left, no permission)
            // is left to the walk from the root.
            if (errno != ENOENT && errno != ENOTDIR) {
                m_last.clear();
                return kWalkFromRoot;
            }
            m_open.push_back(Folder{next, UniqueFd()});
            return -1;
        }
        m_open.push_back(Folder{next, std::move(fd)});
        if (next == end) return m_open.back().fd.Get();
    }
}

void LookUpFileSizes(int root, const std::vector<std::string_view>& paths, std::vector<int64_t>& sizes,
                     unsigned threads) {
    sizes.assign(paths.size(), -1);
    const size_t runs = std::max<size_t>(1, std::min<size_t>(threads, paths.size() / kPathsPerThread));
    std::vector<FolderLookup> lookups;
    lookups.reserve(runs);
    for (size_t r = 0; r < runs; ++r) lookups.emplace_back(root);
    auto run = [&paths, &sizes, &lookups](size_t r, size_t from, size_t to) {
        for (size_t i = from; i < to; ++i) {
            int64_t size = 0;
            if (!paths[i].empty() && lookups[r].FileExistsWithSize(paths[i], size)) sizes[i] = size;
        }
    };
    std::vector<std::thread> helpers;
    helpers.reserve(runs);
    size_t from = 0;
    for (size_t r = 1; r < runs; ++r) {
        const size_t to = paths.size() * r / runs;
        try {
            helpers.emplace_back(run, r, from, to);
        } catch (const std::system_error&) {
            run(r, from, to);  // no thread to be had: looked up here
        }
        from = to;
    }
    run(0, from, paths.size());
    for (std::thread& helper : helpers) helper.join();
}
