/*
 * Reads the GNU build-id note of an ELF file. ReadElfBuildId checks the identification bytes and
 * accepts only little-endian files. It then picks the 32- or 64-bit template by class. ReadBuildId
 * reads the program header table, loads each bounded PT_NOTE segment and hands it to
 * FindBuildIdNote. FindBuildIdNote walks the notes and returns the first descriptor of a GNU
 * build-id note. Every offset is checked against the file size before it is read.
 */
#include "QVLauncher/util/ElfBuildId.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "QVLauncher/util/FileToolkit.h"
#include "QVLauncher/util/Utility.h"

namespace {

// Note segments are a few dozen bytes; anything far larger is not one.
constexpr uint64_t kMaxNoteBytes = 64 * 1024;

// The build id in one note segment's bytes, whose notes are aligned to
// `align` (4, or 8 for segments that say so).
bool FindBuildIdNote(const std::string& notes, uint64_t align, std::string& id) {
    // Rounds up to the alignment: with 4, a size of 4 stays 4 and 5 becomes 8.
    auto padded = [align](uint64_t n) { return (n + align - 1) / align * align; };
    uint64_t at = 0;
    // Each note starts with a 12-byte header: name size, descriptor size, type.
    while (at + 12 <= notes.size()) {
        uint32_t nameSize = 0, descSize = 0, type = 0;
        std::memcpy(&nameSize, notes.data() + at, 4);
        std::memcpy(&descSize, notes.data() + at + 4, 4);
        std::memcpy(&type, notes.data() + at + 8, 4);
        const uint64_t name = at + 12;
        const uint64_t desc = name + padded(nameSize);
        const uint64_t next = desc + padded(descSize);
        // A note running past the segment ends the search in this segment.
        if (next > notes.size()) return false;
        // The name "GNU" with its terminating zero is 4 bytes.
        if (type == NT_GNU_BUILD_ID && nameSize == 4 && std::memcmp(notes.data() + name, "GNU", 4) == 0 &&
            descSize > 0) {
            id = notes.substr(desc, descSize);
            return true;
        }
        at = next;
    }
    return false;
}

template <typename Ehdr, typename Phdr>
bool ReadBuildId(int fd, uint64_t fileSize, std::string& id) {
    Ehdr header;
    if (!ReadExactAt(fd, &header, sizeof header, 0)) return false;
    // The entry size must equal the struct size for the table to be read as an array.
    if (header.e_phoff == 0 || header.e_phnum == 0 || header.e_phentsize != sizeof(Phdr)) return false;
    // The sum is taken in 64 bits, so a large offset plus table size cannot wrap.
    if (uint64_t(header.e_phoff) + uint64_t(header.e_phnum) * sizeof(Phdr) > fileSize) return false;
    std::vector<Phdr> segments(header.e_phnum);
    if (!ReadExactAt(fd, segments.data(), segments.size() * sizeof(Phdr), header.e_phoff)) return false;
    for (const Phdr& segment : segments) {
        if (segment.p_type != PT_NOTE || segment.p_filesz == 0 || segment.p_filesz > kMaxNoteBytes) continue;
        if (uint64_t(segment.p_offset) + segment.p_filesz > fileSize) continue;
        std::string notes(segment.p_filesz, '\0');
        if (!ReadExactAt(fd, notes.data(), notes.size(), segment.p_offset)) continue;
        // Any alignment other than 8 is treated as 4.
        if (FindBuildIdNote(notes, segment.p_align == 8 ? 8 : 4, id)) return true;
    }
    return false;
}

}  // namespace

bool ReadElfBuildId(const std::string& path, std::string& id) {
    UniqueFd fd(::open(NativePath(path).c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st;
    // Only regular files are read; UniqueFd closes the descriptor on every return.
    if (!fd || ::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    unsigned char ident[EI_NIDENT];
    if (!ReadExactAt(fd.Get(), ident, sizeof ident, 0) || std::memcmp(ident, ELFMAG, SELFMAG) != 0) return false;
    if (ident[EI_DATA] != ELFDATA2LSB) return false;  // only this machine's byte order is read
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    if (ident[EI_CLASS] == ELFCLASS64) return ReadBuildId<Elf64_Ehdr, Elf64_Phdr>(fd.Get(), size, id);
    if (ident[EI_CLASS] == ELFCLASS32) return ReadBuildId<Elf32_Ehdr, Elf32_Phdr>(fd.Get(), size, id);
    // Any other ELF class gives false.
    return false;
}
