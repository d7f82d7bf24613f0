/*
 * Finds, checks and starts the separate window library. RunWindowLayer takes the first candidate
 * path that exists and computes its digest with WindowLayerDigest. It compares that digest with
 * the one the executable carries, and only after a match does it dlopen the library, look up the
 * entry point and call it. The digest reads the ELF header and program headers directly and checks
 * that every loadable part lies inside the file. It then hashes those parts in header order with
 * the section-table fields zeroed. Each failure ends the process through Refuse.
 */
#include "NewZelkLauncher/WindowLayer.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>

#include "QVLauncher/util/FileToolkit.h"
#include "QVLauncher/util/Log.h"
#include "QVLauncher/util/Signing.h"
#include "QVLauncher/util/SystemNames.h"
#include "QVLauncher/util/Utility.h"

namespace {

// One line for the user, the same in the log; the windowed launcher ends.
[[noreturn]] void Refuse(const std::string& cause) {
    std::fprintf(stderr, "zelk-launcher: %s; zelk-launcher --console runs without it\n", cause.c_str());
    LogLine(LogLevel::Error, cause + "; the window cannot open");
    // Both streams are flushed by hand because _exit skips stdio flushing, atexit handlers and
    // static destructors.
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(kNoWindowLayerExitCode);
}

// The ELF header's fields that stripping changes: where the section table
// lies, how many sections it has, which one names them.
struct ByteRange {
    uint64_t from, to;
};
// Two ranges: e_shoff alone, and e_shnum through e_shstrndx, which sit next to each other in the
// header.
constexpr ByteRange kSectionTableFields[] = {
    {offsetof(Elf64_Ehdr, e_shoff), offsetof(Elf64_Ehdr, e_shoff) + sizeof(Elf64_Off)},
    {offsetof(Elf64_Ehdr, e_shnum), offsetof(Elf64_Ehdr, e_shstrndx) + sizeof(Elf64_Half)},
};

// Hashes `size` bytes of the file from `offset`, the section table fields as zero.
bool HashPart(int fd, uint64_t offset, uint64_t size, Sha256& hash) {
    // One block-sized buffer is reused for the whole part.
    std::unique_ptr<char[]> buffer(new char[kIoBlockSize]);
    while (size > 0) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(size, kIoBlockSize));
        if (!ReadExactAt(fd, buffer.get(), n, offset)) return false;
        for (const ByteRange& field : kSectionTableFields) {
            // Each field is clipped to the current block and only the overlap is zeroed. A field
            // split across blocks is thus zeroed piece by piece. Parts that do not cover the
            // header are hashed unchanged.
            const uint64_t from = std::max(field.from, offset), to = std::min(field.to, offset + n);
            if (from < to) std::memset(buffer.get() + (from - offset), 0, to - from);
        }
        hash.Update(buffer.get(), n);
        offset += n;
        size -= n;
    }
    return true;
}

}  // namespace

std::vector<std::string> WindowLayerCandidates() {
    const std::string folder = GetModuleFolder();
    // FindWindowLayer and the missing-library message both rely on exactly these two entries, in
    // this order.
    return {folder + kWindowLayerFileName, folder + QV_WINDOW_LAYER_PACKAGE_FOLDER + kWindowLayerFileName};
}

std::string FindWindowLayer() {
    for (const std::string& candidate : WindowLayerCandidates())
        if (FileExists(candidate)) return candidate;
    return std::string();
}

bool WindowLayerDigest(const std::string& path, std::string& digest, std::string& problem) {
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st;
    // problem takes errno from whichever of open or fstat failed.
    if (!fd || fstat(fd.Get(), &st) != 0) {
        problem = std::strerror(errno);
        return false;
    }
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    Elf64_Ehdr header;
    // Only 64-bit little-endian files with the standard program-header size pass, so the headers
    // can be read straight into Elf64 structs.
    if (!ReadExactAt(fd.Get(), &header, sizeof header, 0) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_ident[EI_DATA] != ELFDATA2LSB ||
        header.e_phentsize != sizeof(Elf64_Phdr)) {
        problem = "not a 64-bit ELF library";
        return false;
    }
    // Dividing avoids overflow in e_phoff + e_phnum * 56. For example, a 4096-byte file with
    // e_phoff 64 holds at most (4096 - 64) / 56 = 72 headers.
    if (header.e_phoff > size || header.e_phnum > (size - header.e_phoff) / sizeof(Elf64_Phdr)) {
        problem = "cut short: its program headers end past the end of the file";
        return false;
    }
    std::vector<Elf64_Phdr> parts(header.e_phnum);
    if (!ReadExactAt(fd.Get(), parts.data(), parts.size() * sizeof(Elf64_Phdr), header.e_phoff)) {
        problem = "its program headers cannot be read";
        return false;
    }
    Sha256 hash;
    for (const Elf64_Phdr& part : parts) {
        // Only PT_LOAD parts are hashed; other headers and bytes between parts do not affect the
        // digest.
        if (part.p_type != PT_LOAD) continue;
        // Mapping a part that ends past the end of the file would kill the
        // process (SIGBUS) at its first touch of the missing pages.
        if (part.p_offset > size || part.p_filesz > size - part.p_offset) {
            problem = "cut short: a loadable part ends past the end of the file";
            return false;
        }
        if (!HashPart(fd.Get(), part.p_offset, part.p_filesz, hash)) {
            // Falls back to EIO's text when a read ended short without setting errno.
            problem = std::string("cannot be read: ") + std::strerror(errno != 0 ? errno : EIO);
            return false;
        }
    }
    digest = hash.FinishHex();
    // An empty hex string counts as failure.
    return !digest.empty();
}

void RunWindowLayer(int& argc, char** argv, const char* digest, int noDisplayExitCode) {
    const std::string library = FindWindowLayer();
    // Refuse does not return, so each failing check below ends the process at that point.
    if (library.empty()) {
        const std::vector<std::string> candidates = WindowLayerCandidates();
        Refuse("the window library is missing: neither " + candidates[0] + " nor " + candidates[1] + " exists");
    }
    std::string found, problem;
    if (!WindowLayerDigest(library, found, problem))
        Refuse("the window library " + library + " is damaged: " + problem);
    // A plain string comparison, so the embedded digest must match FinishHex's output exactly,
    // letter case included.
    if (found != digest)
        Refuse("the window library " + library + " does not belong to this launcher (another build, or damaged)");
    // Every symbol bound now, none of it seen by anything else.
    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        // dlerror gives the text of the dlopen failure just seen, or null when there is none.
        const char* reason = dlerror();
        Refuse("cannot load the window library " + library + ": " + (reason != nullptr ? reason : "unknown error"));
    }
    // The handle is never closed, so the library stays mapped while run executes and after.
    const auto run = reinterpret_cast<WindowLayerRunFunction>(dlsym(handle, kWindowLayerRunSymbol));
    if (run == nullptr) Refuse("the window library " + library + " has no " + kWindowLayerRunSymbol);
    LogLine("window library: " + library);
    // Returns only when the windows close without the flow having ended the process.
    run(&argc, argv, noDisplayExitCode);
}
