// The launcher update package "launcher.tmp".
//
// Layout: one flag byte (0x00 while the package is assembled, 0x01 once it is
// complete), then entries back to back up to the end of the file, each a
// 4-byte little-endian name length, the name (a key relative to the launcher
// folder), a 4-byte little-endian data length and the data.
//
// Writing (the CDN downloader and the resource manager): every write opens the
// file anew, creating it when missing and never truncating it; an entry goes
// to the end, the flag overwrites byte 0. Writes from all threads of the
// process are serialised inside, so one entry never interleaves with another.
// An append that fails part-way removes what it wrote.
//
// Reading (the updater): ReadIndex validates the whole layout and lists the
// entries with the place of their data without loading it; the data is then
// read or copied out one entry at a time.
//
// A LauncherPackage object holds only the path; it may be used on any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class LauncherPackage {
public:
    static constexpr unsigned char kFlagAssembling = 0x00;
    static constexpr unsigned char kFlagComplete = 0x01;
    // Entry names are relative file paths; longer ones are refused.
    static constexpr uint32_t kMaxNameLength = 4096;

    struct Entry {
        std::string name;
        uint64_t dataOffset = 0;  // position of the data in the package file
        uint32_t dataSize = 0;
    };

    explicit LauncherPackage(std::string path);

    const std::string& GetPath() const { return m_path; }

    // ---- Writing ----------------------------------------------------------
    // Deletes an old package and creates one holding the single flag byte 0.
    bool Start() const;
    // Deletes the package; true when no package is left (also when none was there).
    bool Delete() const;
    // Overwrites byte 0 (creating the file when missing).
    bool WriteFlag(unsigned char flag) const;
    // Appends one entry. False for a name that IsSafeRelativePath refuses or
    // longer than kMaxNameLength, data of 4 GiB or more, or a write error.
    bool AppendEntry(const std::string& name, const std::string& data) const;
    // Appends one entry whose data is the content of the file at `sourcePath`,
    // copied in blocks.
    bool AppendFileEntry(const std::string& name, const std::string& sourcePath) const;

    // ---- Reading ----------------------------------------------------------
    // Lists the entries of a complete package. False when the file cannot be
    // read, its flag is not 0x01, a length runs past the end of the file,
    // bytes follow the last entry that do not form one, or a name is not a
    // safe relative path.
    bool ReadIndex(std::vector<Entry>& entries) const;
    // The data of one entry listed by ReadIndex.
    bool ReadEntryData(const Entry& entry, std::string& data) const;
    // Copies the data of one entry into `targetPath` (replacing that file,
    // folders created), in blocks.
    bool ExtractEntry(const Entry& entry, const std::string& targetPath) const;

private:
    bool AppendEntryFrom(const std::string& name, uint64_t dataSize, int sourceFd,
                         const std::string* data) const;

    std::string m_path;
};
