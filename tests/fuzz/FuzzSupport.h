// Helpers shared by the fuzz targets under tests/fuzz/.
//
// Each target defines LLVMFuzzerTestOneInput. Built with clang and libFuzzer
// (QV_FUZZ=ON) it is a fuzzer; built with the normal compiler it is linked
// with ReplayMain.cpp and replays its committed corpus as a CTest test. A
// property that does not hold aborts with the file, line and condition, so
// both builds report it the same way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#define FUZZ_CHECK(condition)                                                                  \
    do {                                                                                       \
        if (!(condition)) {                                                                    \
            std::fprintf(stderr, "%s:%d: property failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                      \
        }                                                                                      \
    } while (0)

// Reads typed values off the front of a fuzz input; past the end it yields
// zeros and empty texts, so every input is a valid program.
class FuzzInput {
public:
    FuzzInput(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

    size_t Remaining() const { return m_size - m_pos; }

    uint8_t Byte() { return m_pos < m_size ? m_data[m_pos++] : 0; }

    template <typename T>
    T Integer() {
        uint64_t value = 0;
        for (size_t i = 0; i < sizeof(T); ++i) value |= uint64_t{Byte()} << (8 * i);
        return static_cast<T>(value);
    }

    bool Bool() { return (Byte() & 1) != 0; }

    // A text of up to `maxLength` bytes, its length given by the next two bytes.
    std::string Text(size_t maxLength) {
        size_t length = Integer<uint16_t>();
        if (maxLength > 0) length %= maxLength + 1;
        else length = 0;
        return Take(length);
    }

    std::string Rest() { return Take(Remaining()); }

private:
    std::string Take(size_t length) {
        if (length > Remaining()) length = Remaining();
        std::string out(reinterpret_cast<const char*>(m_data + m_pos), length);
        m_pos += length;
        return out;
    }

    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

// A folder of this process under $TMPDIR (else /tmp), ending with '/',
// created on first use and removed when the process ends normally.
const std::string& FuzzTempFolder();

// Deletes everything inside `folder` (not the folder itself).
void EmptyFolder(const std::string& folder);
