/*
 * Feeds each chunk to an MD5 context and a Sha256 object together and counts its bytes, so one
 * pass yields all three manifest fields; Finish closes both digests and hex-encodes the MD5.
 */
#include "tools/qvpack/ContentHasher.h"

#include <openssl/evp.h>

#include "QVLauncher/util/StringHelper.h"

// A failed MD5 setup frees and nulls the context, leaving m_ok false so Finish returns false.
ContentHasher::ContentHasher() : m_md5(EVP_MD_CTX_new()) {
    if (m_md5 != nullptr && EVP_DigestInit_ex(m_md5, EVP_md5(), nullptr) != 1) {
        EVP_MD_CTX_free(m_md5);
        m_md5 = nullptr;
    }
    m_ok = m_md5 != nullptr;
}

ContentHasher::~ContentHasher() { EVP_MD_CTX_free(m_md5); }

void ContentHasher::Update(const void* data, size_t size) {
    // Empty chunks are skipped, and once m_ok is false later chunks are ignored.
    if (size == 0 || !m_ok) return;
    m_ok = EVP_DigestUpdate(m_md5, data, size) == 1;
    m_sha256.Update(data, size);
    m_length += static_cast<int64_t>(size);
}

bool ContentHasher::Finish(std::string& md5Hex, std::string& sha256Hex, int64_t& length) {
    unsigned char md5[EVP_MAX_MD_SIZE];
    unsigned int md5Length = 0;
    const bool md5Done = m_ok && EVP_DigestFinal_ex(m_md5, md5, &md5Length) == 1 && md5Length == 16;
    // An empty answer means libcrypto failed on the SHA-256 side.
    sha256Hex = m_sha256.FinishHex();
    m_ok = false;  // spent
    // Either digest failing clears all three outputs.
    if (!md5Done || sha256Hex.empty()) {
        md5Hex.clear();
        sha256Hex.clear();
        length = 0;
        return false;
    }
    md5Hex = BytesToHex(std::string(reinterpret_cast<char*>(md5), md5Length));
    length = m_length;
    return true;
}
