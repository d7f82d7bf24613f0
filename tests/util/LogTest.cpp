#include "QVLauncher/util/Log.h"

#include <regex>
#include <sstream>
#include <thread>

#include "tests/support/TestSupport.h"

namespace {

std::vector<std::string> FileLines(const std::string& path) {
    std::vector<std::string> lines;
    std::istringstream in(qvtest::ReadAll(path));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class LogFileTest : public qvtest::Sandbox {
protected:
    void TearDown() override {
        CloseLogFile();
        SetLogEcho(nullptr);
        Sandbox::TearDown();
    }
    std::string LogPath(const std::string& suffix = "") const { return root() + "logs/launcher.log" + suffix; }
};

TEST(LogTest, LinesReachTheSinkWholeFromAnyThread) {
    LogLine("discarded without a sink");
    qvtest::LogCapture capture;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 50; ++i) LogLine("\xE4\xB8\x8B\xE8\xBD\xBD\t" + std::to_string(t) + "\t" + std::to_string(i));
        });
    for (auto& thread : threads) thread.join();
    const auto lines = capture.Lines();
    EXPECT_EQ(lines.size(), 200u);
    EXPECT_TRUE(capture.Contains("\xE4\xB8\x8B\xE8\xBD\xBD\t3\t49"));
    EXPECT_FALSE(capture.Contains("discarded"));
}

TEST_F(LogFileTest, EveryLineCarriesTimeThreadAndLevel) {
    ASSERT_TRUE(OpenLogFile(root() + "logs/"));
    EXPECT_EQ(GetLogFilePath(), LogPath());
    qvtest::LogCapture capture;
    LogLine("下载成功\thttp://cdn/a\r\n");
    LogLine(LogLevel::Error, "first\r\nsecond");
    std::thread([] { LogLine(LogLevel::Warning, "from a worker"); }).join();

    // The sink still gets the plain line.
    EXPECT_TRUE(capture.Contains("下载成功\thttp://cdn/a\r\n"));
    const auto lines = FileLines(LogPath());
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(qvtest::ReadAll(LogPath()).back(), '\n');
    const std::regex head(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \[(\d+)\] (INFO |WARN |ERROR) (.*)$)");
    std::smatch m0, m2, m4;
    ASSERT_TRUE(std::regex_match(lines[0], m0, head)) << lines[0];
    EXPECT_EQ(m0[2], "INFO ");
    EXPECT_EQ(m0[3], "下载成功\thttp://cdn/a");
    ASSERT_TRUE(std::regex_match(lines[1], m2, head)) << lines[1];
    EXPECT_EQ(m2[2], "ERROR");
    EXPECT_EQ(lines[2], "    second");
    ASSERT_TRUE(std::regex_match(lines[3], m4, head)) << lines[3];
    EXPECT_EQ(m4[2], "WARN ");
    EXPECT_NE(m0[1], m4[1]) << "the worker's thread differs from the test's";
}

TEST_F(LogFileTest, RotatesIntoAFewFilesOfBoundedSize) {
    ASSERT_TRUE(OpenLogFile(root() + "logs", LogFileOptions{4096, 2}));
    const std::string filler(200, 'x');
    for (int i = 0; i < 200; ++i) LogLine("line " + std::to_string(i) + " " + filler);
    EXPECT_TRUE(m_dir.Exists("logs/launcher.log.1"));
    EXPECT_TRUE(m_dir.Exists("logs/launcher.log.2"));
    EXPECT_FALSE(m_dir.Exists("logs/launcher.log.3"));
    for (const std::string suffix : {"", ".1", ".2"}) {
        EXPECT_LE(qvtest::ReadAll(LogPath(suffix)).size(), 4096u + 300u) << suffix;
    }
    // The newest lines are in the current file, the ones before in ".1".
    EXPECT_NE(qvtest::ReadAll(LogPath()).find("line 199 "), std::string::npos);
    EXPECT_EQ(qvtest::ReadAll(LogPath(".1")).find("line 199 "), std::string::npos);

    // A launcher started later appends to the file it finds.
    const size_t before = qvtest::ReadAll(LogPath()).size();
    ASSERT_TRUE(OpenLogFile(root() + "logs", LogFileOptions{4096, 2}));
    LogLine("after reopening");
    EXPECT_GT(qvtest::ReadAll(LogPath()).size(), before);
}

TEST_F(LogFileTest, AVeryLongLineIsCutWithoutSplittingACharacter) {
    ASSERT_TRUE(OpenLogFile(root() + "logs"));
    std::string text = "a";
    while (text.size() < 3 * kLogMaxLineBytes) text += "潮";
    LogLine(text);
    const auto lines = FileLines(LogPath());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_LT(lines[0].size(), kLogMaxLineBytes + 100);
    EXPECT_NE(lines[0].find("潮 [... "), std::string::npos) << "cut at a character boundary";
    EXPECT_NE(lines[0].find(" more bytes]"), std::string::npos);
}

// A line given in two parts (a head and a text of many MiB) is the line of
// the joined text, in the file and in the sink, wherever the cut or a line
// break falls.
TEST_F(LogFileTest, ALineInTwoPartsIsTheJoinedLine) {
    ASSERT_TRUE(OpenLogFile(root() + "logs"));
    qvtest::LogCapture capture;
    std::string big = "x=1\r\n";
    while (big.size() < 2 * kLogMaxLineBytes) big += "\xE6\xBD\xAE=2\r\n";
    const std::pair<std::string, std::string> cases[] = {
        {"head:\r\n", "a=1\r\nb=2\r\n"}, {"head:\r\n", big}, {big, "tail"}, {"", ""}, {"only head\r\n", ""}};
    for (const auto& [head, tail] : cases) {
        LogLine(head + tail);
        LogLine(LogLevel::Info, head, tail);
    }
    // Each entry (a line and its indented continuations) without its time
    // and thread, which may differ.
    std::vector<std::string> entries;
    for (const std::string& line : FileLines(LogPath())) {
        if (line.rfind("    ", 0) == 0 && !entries.empty()) {
            entries.back() += "\n" + line;
        } else {
            entries.push_back(line.substr(line.find(" INFO ")));
        }
    }
    ASSERT_EQ(entries.size(), 2 * std::size(cases));
    for (size_t i = 0; i < entries.size(); i += 2) EXPECT_EQ(entries[i], entries[i + 1]) << i;
    const auto sunk = capture.Lines();
    ASSERT_EQ(sunk.size(), 2 * std::size(cases));
    for (size_t i = 0; i < sunk.size(); i += 2) {
        EXPECT_EQ(sunk[i], cases[i / 2].first + cases[i / 2].second);
        EXPECT_EQ(sunk[i + 1], sunk[i]);
    }
}

// Dumps (a failed request's exchange, a manifest) reach the sink, and the
// file only when asked for (--verbose).
TEST_F(LogFileTest, DetailLinesReachTheFileOnlyWhenAskedFor) {
    ASSERT_TRUE(OpenLogFile(root() + "logs/"));
    qvtest::LogCapture capture;
    LogLine(LogLevel::Detail, "Headers:Accept: */*");
    LogLine("kept");
    SetLogDetail(true);
    LogLine(LogLevel::Detail, "dumped");
    SetLogDetail(false);
    const auto lines = FileLines(LogPath());
    ASSERT_EQ(lines.size(), 2u) << qvtest::ReadAll(LogPath());
    EXPECT_NE(lines[0].find("INFO  kept"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("DEBUG dumped"), std::string::npos) << lines[1];
    EXPECT_TRUE(capture.Contains("Headers:Accept: */*"));
}

TEST_F(LogFileTest, VerboseEchoAndAFolderThatCannotBeCreated) {
    std::FILE* echo = std::tmpfile();
    ASSERT_NE(echo, nullptr);
    SetLogEcho(echo);
    // A regular file where the folder should be: no log file, the echo goes on.
    m_dir.Write("blocked", "file");
    EXPECT_FALSE(OpenLogFile(root() + "blocked/logs"));
    EXPECT_EQ(GetLogFilePath(), "");
    LogLine(LogLevel::Error, "echoed");
    std::rewind(echo);
    char buffer[256] = {};
    ASSERT_NE(std::fgets(buffer, sizeof buffer, echo), nullptr);
    EXPECT_NE(std::string(buffer).find("ERROR echoed\n"), std::string::npos) << buffer;
    std::fclose(echo);
}

TEST(LogUrlTest, QueryFragmentAndLoginNeverReachTheLog) {
    const struct {
        const char* url;
        const char* shown;
    } cases[] = {
        {"http://cdn/live/version.txt?r=20261213&token=s3cret", "http://cdn/live/version.txt"},
        {"http://cdn/1.0/qv_game.qvpkg", "http://cdn/1.0/qv_game.qvpkg"},
        {"https://h/p#frag", "https://h/p"},
        {"http://user:pa55@cdn:8080/live/version.txt", "http://cdn:8080/live/version.txt"},
        {"http://a@b@cdn", "http://cdn"},
        {"http://cdn/mail@host/v.txt?u=x@y", "http://cdn/mail@host/v.txt"},
        {"cdn/a@b", "cdn/a@b"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(UrlForLog(c.url), c.shown) << c.url;
}

}  // namespace
