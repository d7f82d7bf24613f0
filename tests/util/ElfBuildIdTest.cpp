#include "QVLauncher/util/ElfBuildId.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "QVLauncher/util/Signing.h"
#include "QVLauncher/util/Utility.h"
#include "tests/support/TestSupport.h"

namespace {

// What binutils' readelf says the build id of `path` is ("" when none).
std::string ReadelfBuildId(const std::string& path) {
    const std::string command = "readelf -n '" + path + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return std::string();
    std::string text;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) text += buffer;
    pclose(pipe);
    const std::string label = "Build ID: ";
    const size_t at = text.find(label);
    if (at == std::string::npos) return std::string();
    const size_t start = at + label.size();
    return text.substr(start, text.find('\n', start) - start);
}

class ElfBuildIdTest : public qvtest::Sandbox {};

// The build id is read from the program's note as binutils reads it; a file
// that is not a whole ELF program has none.
TEST_F(ElfBuildIdTest, ReadsTheBuildIdOfAProgramAndNothingElse) {
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string expected = ReadelfBuildId(self);
    if (expected.empty()) GTEST_SKIP() << "readelf finds no build id in " << self;
    std::string id;
    ASSERT_TRUE(ReadElfBuildId(self, id));
    EXPECT_EQ(ToHex(id), expected);

    const std::string program = qvtest::ReadAll(self);
    const struct {
        const char* name;
        std::string bytes;
    } others[] = {
        {"text", "#!/bin/sh\necho not a program\n"},
        {"empty", ""},
        {"only the ELF header", program.substr(0, 64)},
        {"cut inside its program headers", program.substr(0, 512)},
    };
    for (const auto& c : others) {
        SCOPED_TRACE(c.name);
        id = "left over";
        EXPECT_FALSE(ReadElfBuildId(m_dir.Write("other", c.bytes), id));
    }
    EXPECT_FALSE(ReadElfBuildId(root() + "missing", id));
}

}  // namespace
