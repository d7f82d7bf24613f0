// FolderLookup: answers FileExistsWithSizeAt for many relative paths below
// one open folder, keeping the folders of the last path open.
//
// A start checks every installed file, 100,000 of them in a big release, and
// the kernel's walk of each path's folders cost as much as the look-up of the
// file itself. Paths given in key order come folder by folder, so each
// folder is opened once (O_PATH, one component at a time, relative to its
// parent) and each file is one fstatat of its base name relative to its
// folder. The answers are those of one fstatat of the whole path from the
// root: links are followed, a folder that cannot be walked makes its files
// missing. Paths with an empty component ("a//b", "/a") are looked up whole
// from the root, as before.
//
// Holds at most kMaxOpenFolders descriptors (deeper folders share the last
// one). Not thread-safe; one lookup per walk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "QVLauncher/util/FileToolkit.h"

class FolderLookup {
public:
    static constexpr size_t kMaxOpenFolders = 16;

    // `root`: an open folder or AT_FDCWD; not owned, and it must stay open.
    explicit FolderLookup(int root);

    // FileExistsWithSizeAt(root, relative, ...): `relative` ('\\' separates
    // folders too) names a regular file that can be read; `size` is its size.
    bool FileExistsWithSize(std::string_view relative, int64_t& size);

private:
    struct Folder {
        size_t end = 0;  // the folder is relative[0, end), its separator excluded
        UniqueFd fd;     // -1: the folder could not be opened
    };
    // The descriptor of relative[0, end) (a folder path), opening what is
    // not open yet; -1 when it is missing or no folder, kWalkFromRoot when
    // only a walk from the root can tell.
    static constexpr int kWalkFromRoot = -2;
    int OpenFolder(std::string_view relative, size_t end);

    int m_root;
    // Open folders of the last path, outermost first; each is a prefix of
    // the next.
    std::vector<Folder> m_open;
    std::string m_last;  // the folder (with its separator) m_open leads to
    std::string m_scratch;
};

// The size of each file of `paths` below `root` (as FolderLookup answers;
// -1 where it answers false), into `sizes` (resized to match). With
// `threads` above 1 and enough paths, the paths are split into that many
// runs, each looked up on its own thread with its own FolderLookup: on a
// start of 100,000 files the look-ups are most of the time, and the cores
// are otherwise idle. An empty path is not looked up (-1).
void LookUpFileSizes(int root, const std::vector<std::string_view>& paths, std::vector<int64_t>& sizes,
                     unsigned threads);
