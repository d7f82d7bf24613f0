#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "QVLauncher/util/FileToolkit.h"
#include "QVLauncher/util/FolderLookup.h"
#include "QVLauncher/util/Utility.h"
#include "tests/support/TestSupport.h"

namespace {

class FolderLookupTest : public qvtest::Sandbox {
protected:
    struct Answer {
        bool exists = false;
        int64_t size = -1;
        bool operator==(const Answer&) const = default;
    };

    // A tree with files beside and below their folder's subfolders, a folder
    // that is a file, links to a folder and to a file, a dangling link and a
    // path deeper than the lookup keeps open.
    void SetUp() override {
        m_dir.Write("a/1.bin", "1");
        m_dir.Write("a/b/2.bin", "22");
        m_dir.Write("a/b/c/3.bin", "333");
        m_dir.Write("a/bc/4.bin", "4444");
        m_dir.Write("a/z.bin", "55555");
        m_dir.Write("file", "x");
        m_dir.Write("top.bin", "666666");
        ASSERT_EQ(symlink((root() + "a/b").c_str(), (root() + "linked").c_str()), 0);
        ASSERT_EQ(symlink((root() + "a/1.bin").c_str(), (root() + "a/link.bin").c_str()), 0);
        ASSERT_EQ(symlink((root() + "gone").c_str(), (root() + "dangling").c_str()), 0);
        ASSERT_EQ(mkfifo((root() + "a/fifo").c_str(), 0644), 0);
        m_deep.clear();
        for (size_t i = 0; i < FolderLookup::kMaxOpenFolders + 5; ++i) m_deep += "d" + std::to_string(i) + "/";
        m_dir.Write(m_deep + "deep.bin", "7777777");
        m_rootFd = UniqueFd(open(root().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(m_rootFd);
    }

    std::vector<std::string> Keys() const {
        return {
            "a\\1.bin", "a\\b\\2.bin", "a\\b\\c\\3.bin", "a\\b\\missing", "a\\bc\\4.bin", "a\\b\\2.bin",
            "a/z.bin", "a\\link.bin", "a\\fifo", "a\\b", "a\\b\\c", "gone\\x\\y.bin", "gone\\x.bin", "file\\x",
            "linked\\2.bin", "linked\\c\\3.bin", "dangling\\x", "dangling", "top.bin", "missing.bin",
            m_deep + "deep.bin", m_deep + "missing.bin", m_deep.substr(0, m_deep.size() / 2) + "x.bin",
            m_deep + "deep.bin", "a//1.bin", "/a/1.bin", "a\\", "a\\b\\c\\3.bin", "a\\1.bin",
        };
    }

    // What one fstatat of the whole path from the root says.
    Answer Walk(const std::string& key) const {
        Answer answer;
        std::string scratch;
        answer.exists = FileExistsWithSizeAt(m_rootFd.Get(), key, scratch, answer.size);
        if (!answer.exists) answer.size = -1;
        return answer;
    }

    static Answer Look(FolderLookup& lookup, const std::string& key) {
        Answer answer;
        answer.exists = lookup.FileExistsWithSize(key, answer.size);
        if (!answer.exists) answer.size = -1;
        return answer;
    }

    std::string m_deep;
    UniqueFd m_rootFd;
};

// Whatever order the paths come in, each answer is the whole walk's.
TEST_F(FolderLookupTest, AnswersAsTheWalkFromTheRoot) {
    const std::vector<std::string> keys = Keys();
    // The fixture means something: files found with their sizes, and not.
    EXPECT_EQ(Walk("a\\b\\c\\3.bin"), (Answer{true, 3}));
    EXPECT_EQ(Walk("linked\\2.bin"), (Answer{true, 2}));
    EXPECT_EQ(Walk(m_deep + "deep.bin"), (Answer{true, 7}));
    EXPECT_EQ(Walk("file\\x"), (Answer{false, -1}));
    for (int pass = 0; pass < 2; ++pass) {
        FolderLookup lookup(m_rootFd.Get());
        for (size_t i = 0; i < keys.size(); ++i) {
            // The second pass goes backwards: folders left and entered again.
            const std::string& key = pass == 0 ? keys[i] : keys[keys.size() - 1 - i];
            EXPECT_EQ(Look(lookup, key), Walk(key)) << key;
        }
    }
    // From the working folder, as a game folder given as "" is.
    char* const before = getcwd(nullptr, 0);
    ASSERT_NE(before, nullptr);
    ASSERT_EQ(chdir(root().c_str()), 0);
    std::vector<Answer> fromHere;
    FolderLookup lookupHere(AT_FDCWD);
    for (const std::string& key : keys) fromHere.push_back(Look(lookupHere, key));
    EXPECT_EQ(chdir(before), 0);
    std::free(before);
    for (size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(fromHere[i], Walk(keys[i])) << keys[i];
}

// Split over threads, every path still gets its own answer in its place
// (the runs start in the middle of folders), and an empty path none.
TEST_F(FolderLookupTest, SizesLookedUpOnSeveralThreadsAreEachPathsOwn) {
    const std::vector<std::string> keys = Keys();
    std::vector<std::string> owned;
    while (owned.size() < 3 * 4096 + 7) {
        for (const std::string& key : keys) owned.push_back(key);
        owned.emplace_back();
    }
    const std::vector<std::string_view> paths(owned.begin(), owned.end());
    std::vector<int64_t> expected;
    for (const std::string& path : owned) expected.push_back(path.empty() ? -1 : Walk(path).size);
    for (const unsigned threads : {1u, 2u, 3u, 64u}) {
        std::vector<int64_t> sizes(5, 99);
        LookUpFileSizes(m_rootFd.Get(), paths, sizes, threads);
        EXPECT_EQ(sizes, expected) << threads << " threads";
    }
}

// A folder that cannot be opened for lack of descriptors does not make its
// files missing (that would fetch them all again): the walk from the root
// answers them.
TEST_F(FolderLookupTest, LackOfDescriptorsMakesNoFileMissing) {
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    const int lowest = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(lowest, 0);
    close(lowest);
    rlimit none = limit;
    none.rlim_cur = static_cast<rlim_t>(lowest);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
    FolderLookup starved(m_rootFd.Get());
    const Answer deep = Look(starved, "a\\b\\c\\3.bin");
    const Answer beside = Look(starved, "a\\z.bin");
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
    EXPECT_EQ(deep, (Answer{true, 3}));
    EXPECT_EQ(beside, (Answer{true, 5}));
}

}  // namespace
