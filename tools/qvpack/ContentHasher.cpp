#include "tools/qvpack/ContentHasher.h"

#include <openssl/evp.h>

#include "QVLauncher/util/Signing.h"
#include "QVLauncher/util/StringHelper.h"

namespace {

evp_md_ctx_st* Start(const EVP_MD* type) {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    if (context != nullptr && EVP_DigestInit_ex(context, type, nullptr) != 1) {
        EVP_MD_CTX_free(context);
        context = nullptr;
    }
    return context;
}

bool Digest(EVP_MD_CTX* context, size_t expected, std::string& digest) {
    unsigned char bytes[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context, bytes, &length) != 1 || length != expected) return false;
    digest.assign(reinterpret_cast<char*>(bytes), length);
    return true;
}

}  // namespace

ContentHasher::ContentHasher() : m_md5(Start(EVP_md5())), m_sha256(Start(EVP_sha256())) {
    m_ok = m_md5 != nullptr && m_sha256 != nullptr;
}

ContentHasher::~ContentHasher() {
    EVP_MD_CTX_free(m_md5);
    EVP_MD_CTX_free(m_sha256);
}

void ContentHasher::Update(const void* data, size_t size) {
    if (size == 0 || !m_ok) return;
    m_ok = EVP_DigestUpdate(m_md5, data, size) == 1 && EVP_DigestUpdate(m_sha256, data, size) == 1;
    m_length += static_cast<int64_t>(size);
}

bool ContentHasher::Finish(std::string& md5Hex, std::string& sha256Hex, int64_t& length) {
    std::string md5, sha256;
    m_ok = m_ok && Digest(m_md5, 16, md5) && Digest(m_sha256, kSha256Bytes, sha256);
    if (!m_ok) {
        md5Hex.clear();
        sha256Hex.clear();
        length = 0;
        return false;
    }
    md5Hex = BytesToHex(md5);
    sha256Hex = ToHex(sha256);
    length = m_length;
    m_ok = false;  // spent
    return true;
}
