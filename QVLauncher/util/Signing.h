// SHA-256 (OpenSSL's libcrypto, which uses the processor's SHA instructions)
// and Ed25519 signatures (libsodium), and the expected content of an
// installed file.
//
// The launcher hashes every unpacked file with Sha256 while it writes it and
// checks release signatures with VerifySignature; qvpack makes keys and signs.
// Hex texts are lower-case on output and accepted in either case on input.
// Every function may run on any thread; a Sha256 object belongs to one thread
// at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

inline constexpr size_t kSha256Bytes = 32;
inline constexpr size_t kPublicKeyBytes = 32;
inline constexpr size_t kSecretKeyBytes = 64;  // the seed followed by the public key
inline constexpr size_t kSignatureBytes = 64;

struct evp_md_ctx_st;

// Streaming SHA-256. Every installed byte passes through it, so it is the
// hardware-assisted one: several times faster than a portable C version.
// When its state cannot be made (no memory), FinishHex answers an empty text,
// which matches no expected hash.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void Update(const void* data, size_t size);
    // 64 lower-case hex digits; the object is spent afterwards.
    std::string FinishHex();

private:
    evp_md_ctx_st* m_context;
};

std::string Sha256Hex(const std::string& bytes);

// SHA-256 and length of a file's content. False when it cannot be read.
bool Sha256OfFile(const std::string& path, std::string& hex, int64_t& length);

std::string ToHex(const std::string& bytes);
// False for anything but an even number of hex digits.
bool FromHex(const std::string& hex, std::string& bytes);

// A new Ed25519 key pair from the system's random source.
bool GenerateSigningKey(std::string& secretKey, std::string& publicKey);
// The public half of a secret key; false when it has the wrong length.
bool PublicKeyOf(const std::string& secretKey, std::string& publicKey);
bool SignMessage(const std::string& message, const std::string& secretKey, std::string& signature);
// True only when `signature` is the detached Ed25519 signature of `message`
// by `publicKey` (both of the right length).
bool VerifySignature(const std::string& message, const std::string& signature, const std::string& publicKey);

// What an unpacked file must be: its SHA-256 (hex) and length. An empty hash
// or a negative length checks nothing of that kind.
struct ExpectedContent {
    std::string sha256;
    int64_t length = -1;

    bool IsEmpty() const { return sha256.empty() && length < 0; }
};

// Gathers the content of one file as it is produced and tells whether it is
// what was expected. Once more bytes arrived than the expected length, the
// content can only be wrong: Overflowed() says so at once, so a writer stops
// an endless stream early.
class ContentCheck {
public:
    explicit ContentCheck(ExpectedContent expected);
    void Update(const void* data, size_t size);
    bool Overflowed() const;
    // True when the content matches; otherwise `why` names the difference.
    bool Finish(std::string& why);

private:
    ExpectedContent m_expected;
    Sha256 m_hash;
    int64_t m_length = 0;
};
