// MD5 message digest (RFC 1321).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct MD5_CTX {
    uint32_t state[4];
    uint32_t count[2];  // number of bits, low word first
    unsigned char buffer[64];
};

void MD5Init(MD5_CTX* context);
void MD5Update(MD5_CTX* context, const unsigned char* input, size_t length);
// Writes the 16-byte digest, then zeroes the context.
void MD5Final(unsigned char digest[16], MD5_CTX* context);

// Digest of `data` as 32 upper-case hexadecimal digits.
std::string Md5Hex(const std::string& data);
