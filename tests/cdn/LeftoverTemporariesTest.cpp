#include "QVLauncher/cdn/LeftoverTemporaries.h"

#include <gtest/gtest.h>

#include "tests/support/TestSupport.h"

namespace {

using LeftoverTemporariesTest = qvtest::Sandbox;

// One look per folder: the temporaries there then are found, whatever else
// the folder holds; a folder that is not there (or a path through a file)
// holds nothing; what appears after the look is the batch's own and is not
// reported.
TEST_F(LeftoverTemporariesTest, FindsTheTemporariesAFolderHeldAtItsFirstLook) {
    m_dir.Write("game/maps/a.bin.t", "x");
    m_dir.Write("game/maps/b.bin.t.part", "x");
    m_dir.Write("game/maps/c.bin.unz", "x");
    m_dir.Write("game/maps/d.bin", "x");
    m_dir.Write("game/top.bin.t", "x");
    m_dir.Write("game/file", "x");
    const std::string game = root() + "game/";
    LeftoverTemporaries leftovers;
    const struct {
        std::string path;
        bool mayExist;
    } cases[] = {
        {game + "maps/a.bin.t", true},
        {game + "maps\\b.bin.t.part", true},
        {game + "maps/c.bin.unz", true},
        {game + "maps/a.bin.unz", false},
        {game + "maps/d.bin.t", false},
        {game + "maps/b.bin.t", false},
        {game + "top.bin.t", true},
        {game + "maps/top.bin.t", false},
        {game + "new/a.bin.t", false},
        {game + "file/a.bin.t", false},
    };
    for (const auto& c : cases) EXPECT_EQ(leftovers.MayExist(c.path), c.mayExist) << c.path;

    m_dir.Write("game/maps/e.bin.t", "x");
    m_dir.Write("game/new/a.bin.t", "x");
    EXPECT_FALSE(leftovers.MayExist(game + "maps/e.bin.t"));
    EXPECT_FALSE(leftovers.MayExist(game + "new/a.bin.t"));
    EXPECT_TRUE(LeftoverTemporaries().MayExist(game + "new/a.bin.t")) << "the next batch looks again";
}

}  // namespace
