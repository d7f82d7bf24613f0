// The file version an executable carries in its own file.
//
// An executable embeds one record in the ELF section "qv_file_version" with
// QV_EMBED_FILE_VERSION; GetFileVersion (Utility.h) finds the section through
// the section header table of the file, so it reads the version of any
// executable, not only the running one.
#pragma once

#include <cstdint>

struct EmbeddedFileVersion {
    char magic[8];  // "QVFVER1" and a zero byte
    uint16_t major;
    uint16_t minor;
    uint16_t build;
    uint16_t revision;
};

#define QV_FILE_VERSION_SECTION "qv_file_version"

#define QV_EMBED_FILE_VERSION(maj, min, bld, rev)                                                  \
    __attribute__((used, section(QV_FILE_VERSION_SECTION))) static const EmbeddedFileVersion      \
        qvEmbeddedFileVersion = {{'Q', 'V', 'F', 'V', 'E', 'R', '1', '\0'}, (maj), (min), (bld), (rev)}
