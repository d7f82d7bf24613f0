#include "QVLauncher/util/PathSafety.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(PathSafetyTest, AcceptsPlainRelativePaths) {
    for (const std::string key : {"a", "a.dat", "data\\map\\x.dat", "data/map/x.dat", "data\\map/x.dat",
                                  "launcher_manifest.txt", "...", "..a", "a..", ".hidden", "a/.b/c",
                                  "a b/c d.txt", "ab:c", "地图\\城市.dat", "~/x"}) {
        EXPECT_TRUE(IsSafeRelativePath(key)) << key;
    }
}

TEST(PathSafetyTest, RefusesPathsThatLeaveTheRoot) {
    const std::string refused[] = {
        "",
        "/etc/x",
        "\\x",
        "..\\..\\x",
        "..",
        ".",
        "a/../b",
        "a\\..",
        "a/..\\b",
        "C:\\x",
        "C:x",
        "c:/x",
        "\\\\srv\\x",
        "//srv/x",
        "a\\.\\b",
        "./a",
        "a//b",
        "a\\\\b",
        "a/",
        "a\\",
        std::string("a\0b", 3),
        std::string("\0", 1),
        "a\nb",
        "a\tb",
        "a\x7f",
        "a\x1b[0m",
    };
    for (const std::string& key : refused) {
        EXPECT_FALSE(IsSafeRelativePath(key)) << key;
    }
}

}  // namespace
