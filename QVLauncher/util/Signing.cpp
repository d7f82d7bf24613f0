/*
 * Computes SHA-256 through an OpenSSL EVP digest context, converts bytes to and from hex, and
 * makes, signs and checks Ed25519 keys and signatures with libsodium. Sha256 owns one context; any
 * failure frees it and sets it to null, so later updates do nothing and FinishHex answers an empty
 * text. Sha256OfFile and ContentCheck feed a Sha256 chunk by chunk, and ContentCheck also counts
 * bytes. The four key and signature functions call InitSodium before using libsodium.
 */
#include "QVLauncher/util/Signing.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "QVLauncher/util/FileToolkit.h"
#include "QVLauncher/util/StringHelper.h"
#include "QVLauncher/util/Utility.h"

namespace {

// sodium_init is idempotent and thread-safe; it picks the fastest code paths
// and opens the random source.
bool InitSodium() {
    // A function-local static is initialised once, even with concurrent callers; if sodium_init
    // fails, the result stays false and every key and signature call fails for the life of the
    // process.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

const unsigned char* Bytes(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

}  // namespace

// If init fails, the context is dropped here, so FinishHex later answers "".
Sha256::Sha256() : m_context(EVP_MD_CTX_new()) {
    if (m_context != nullptr && EVP_DigestInit_ex(m_context, EVP_sha256(), nullptr) != 1) {
        EVP_MD_CTX_free(m_context);
        m_context = nullptr;
    }
}

Sha256::~Sha256() { EVP_MD_CTX_free(m_context); }

void Sha256::Update(const void* data, size_t size) {
    // Empty input is skipped; a failed update drops the context, so the result becomes "" rather
    // than the hash of part of the data.
    if (size > 0 && m_context != nullptr && EVP_DigestUpdate(m_context, data, size) != 1) {
        EVP_MD_CTX_free(m_context);
        m_context = nullptr;
    }
}

std::string Sha256::FinishHex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // The length test makes sure exactly 32 bytes are turned into hex.
    const bool done = m_context != nullptr && EVP_DigestFinal_ex(m_context, digest, &length) == 1 &&
                      length == kSha256Bytes;
    // The context is freed on every path, so a second FinishHex call answers "".
    EVP_MD_CTX_free(m_context);
    m_context = nullptr;
    if (!done) return std::string();
    return ToHex(std::string(reinterpret_cast<char*>(digest), kSha256Bytes));
}

std::string Sha256Hex(const std::string& bytes) {
    Sha256 hash;
    hash.Update(bytes.data(), bytes.size());
    return hash.FinishHex();
}

bool Sha256OfFile(const std::string& path, std::string& hex, int64_t& length) {
    const UniqueFd fd(::open(NativePath(path).c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return false;
    Sha256 hash;
    std::vector<char> buffer(kIoBlockSize);
    int64_t total = 0;
    for (;;) {
        const ssize_t n = ::read(fd.Get(), buffer.data(), buffer.size());
        // A read interrupted by a signal is retried; any other error returns false and leaves hex
        // and length untouched.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        hash.Update(buffer.data(), static_cast<size_t>(n));
        total += n;
    }
    hex = hash.FinishHex();
    length = total;
    return true;
}

std::string ToHex(const std::string& bytes) {
    // sodium_bin2hex needs room for a closing NUL, which is then removed: 2 bytes use a 5-char
    // buffer and yield 4 digits.
    std::string hex(bytes.size() * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), Bytes(bytes), bytes.size());
    hex.pop_back();
    return hex;
}

bool FromHex(const std::string& hex, std::string& bytes) {
    // Odd lengths fail at once. Because no ignore set is passed, parsing stops at the first
    // non-hex character, and the end check then rejects it: "0A" gives one byte 0x0A, "0g" fails.
    if (hex.size() % 2 != 0) return false;
    std::string out(hex.size() / 2, '\0');
    size_t written = 0;
    const char* end = nullptr;
    if (sodium_hex2bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), hex.data(), hex.size(), nullptr,
                       &written, &end) != 0 ||
        written != out.size() || end != hex.data() + hex.size())
        return false;
    bytes = std::move(out);
    return true;
}

bool GenerateSigningKey(std::string& secretKey, std::string& publicKey) {
    if (!InitSodium()) return false;
    // The outputs are assigned only after the key pair is made, so on failure they keep their old
    // values.
    std::string sk(crypto_sign_SECRETKEYBYTES, '\0');
    std::string pk(crypto_sign_PUBLICKEYBYTES, '\0');
    if (crypto_sign_keypair(reinterpret_cast<unsigned char*>(pk.data()),
                            reinterpret_cast<unsigned char*>(sk.data())) != 0)
        return false;
    secretKey = std::move(sk);
    publicKey = std::move(pk);
    return true;
}

bool PublicKeyOf(const std::string& secretKey, std::string& publicKey) {
    // The key length is checked before libsodium reads the secret key's fixed-size buffer.
    if (!InitSodium() || secretKey.size() != crypto_sign_SECRETKEYBYTES) return false;
    std::string pk(crypto_sign_PUBLICKEYBYTES, '\0');
    if (crypto_sign_ed25519_sk_to_pk(reinterpret_cast<unsigned char*>(pk.data()), Bytes(secretKey)) != 0)
        return false;
    publicKey = std::move(pk);
    return true;
}

bool SignMessage(const std::string& message, const std::string& secretKey, std::string& signature) {
    if (!InitSodium() || secretKey.size() != crypto_sign_SECRETKEYBYTES) return false;
    std::string sig(crypto_sign_BYTES, '\0');
    // The signature length output is null because a detached signature always has
    // crypto_sign_BYTES bytes.
    if (crypto_sign_detached(reinterpret_cast<unsigned char*>(sig.data()), nullptr, Bytes(message), message.size(),
                             Bytes(secretKey)) != 0)
        return false;
    signature = std::move(sig);
    return true;
}

bool VerifySignature(const std::string& message, const std::string& signature, const std::string& publicKey) {
    if (!InitSodium() || signature.size() != crypto_sign_BYTES || publicKey.size() != crypto_sign_PUBLICKEYBYTES)
        return false;
    return crypto_sign_verify_detached(Bytes(signature), Bytes(message), message.size(), Bytes(publicKey)) == 0;
}

ContentCheck::ContentCheck(ExpectedContent expected) : m_expected(std::move(expected)) {}

void ContentCheck::Update(const void* data, size_t size) {
    m_hash.Update(data, size);
    // Every byte is counted, even past the expected length, so Finish can report the true size.
    m_length += static_cast<int64_t>(size);
}

bool ContentCheck::Overflowed() const { return m_expected.length >= 0 && m_length > m_expected.length; }

bool ContentCheck::Finish(std::string& why) {
    // The hash is finished first, so m_hash is spent whatever the outcome. Length is checked
    // before the hash: for an expected length of 10 and 12 bytes received, why reads "length 12+
    // instead of 10".
    const std::string actual = m_hash.FinishHex();
    if (m_expected.length >= 0 && m_length != m_expected.length) {
        why = "length " + std::to_string(m_length) + (Overflowed() ? "+" : "") + " instead of " +
              std::to_string(m_expected.length);
        return false;
    }
    // An empty expected hash skips this test, and letter case is ignored.
    if (!m_expected.sha256.empty() && !EqualsNoCase(actual, m_expected.sha256)) {
        why = "SHA-256 " + actual + " instead of " + m_expected.sha256;
        return false;
    }
    return true;
}
