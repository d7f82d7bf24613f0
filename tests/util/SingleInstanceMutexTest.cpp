/*
 * Checks the single-instance mutex: one holder per name at a time, release when the holder is
 * destroyed, and a launcher that still starts when no lock can be made.
 */
#include "QVLauncher/util/SingleInstanceMutex.h"

#include "QVLauncher/util/Utility.h"
#include "tests/support/TestSupport.h"

namespace {

class SingleInstanceMutexTest : public qvtest::Sandbox {
protected:
    void SetUp() override { env().lockFolder = root(); }
};

TEST_F(SingleInstanceMutexTest, OnlyOneHolderAtATime) {
    auto first = std::make_unique<CSingleInstanceMutex>("com.example.lock");
    ASSERT_TRUE(first->Acquire());
    EXPECT_TRUE(first->IsHeld());
    EXPECT_TRUE(m_dir.Exists("com.example.lock"));

    CSingleInstanceMutex second("com.example.lock");
    EXPECT_FALSE(second.Acquire());
    EXPECT_FALSE(second.IsHeld());
    CSingleInstanceMutex other("com.example.other");
    EXPECT_TRUE(other.Acquire());

    first.reset();  // the holder ends
    EXPECT_TRUE(second.Acquire());
}

TEST_F(SingleInstanceMutexTest, AnUnusableLockFolderDoesNotStopTheLauncher) {
    // The lock folder lies below a regular file, so it cannot be created. Acquire still reports
    // success, while IsHeld shows that no lock is held.
    env().lockFolder = m_dir.Write("file", "x") + "/below";
    CSingleInstanceMutex mutex("com.example.lock");
    EXPECT_TRUE(mutex.Acquire());
    EXPECT_FALSE(mutex.IsHeld());
}

}  // namespace
