// The manifest fields of a file's content, from one pass over its bytes: the
// MD5 (upper-case hex, the manifest's hash), the SHA-256 (lower-case hex) and
// the length. Both digests go through libcrypto, which uses the processor's
// own instructions; the publisher hashes every byte of a release, so this is
// a visible part of its time.
//
// One object per file and thread; Finish spends it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "QVLauncher/util/Signing.h"

struct evp_md_ctx_st;

class ContentHasher {
public:
    ContentHasher();
    ~ContentHasher();
    ContentHasher(const ContentHasher&) = delete;
    ContentHasher& operator=(const ContentHasher&) = delete;

    void Update(const void* data, size_t size);
    // False when libcrypto failed (out of memory); the fields are then empty.
    bool Finish(std::string& md5Hex, std::string& sha256Hex, int64_t& length);

private:
    evp_md_ctx_st* m_md5;
    Sha256 m_sha256;
    int64_t m_length = 0;
    bool m_ok = true;
};
