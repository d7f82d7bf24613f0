/*
 * Tests the launcher's command-line store. Text is set directly or built from argv, and is split
 * into whitespace-separated NAME=VALUE tokens. GetCommandLineParam finds a name in any case and
 * percent-decodes its value, and IsLauncherRebootRequested reads one such parameter. The stored
 * text is set through free functions and outlives a single test, so the fixture empties it after
 * each one.
 */
#include "QVLauncher/flow/CommandLine.h"

#include <gtest/gtest.h>

namespace {

class CommandLineTest : public ::testing::Test {
protected:
    // Without this reset, the parameters one test sets would still be there when the next test
    // starts.
    void TearDown() override { SetCommandLineText(""); }
};

TEST_F(CommandLineTest, ParametersAreNameValueTokens) {
    // Each case gives the whole command line, the name asked for, whether it is found, and the
    // value expected when it is.
    struct Case {
        std::string commandLine, name;
        bool found;
        std::string value;
    };
    // "%3D" decodes to "=" and "+" to a space, and a "%" without two hex digits after it is kept
    // as written; the name must equal the whole part before the token's first "=", so "A" misses
    // "AB=1", and a token without "=" is no parameter at all.
    const Case cases[] = {
        {"LAUNCHER_REBOOT=TRUE", "LAUNCHER_REBOOT", true, "TRUE"},
        {"launcher_reboot=true", "LAUNCHER_REBOOT", true, "true"},  // names match in any case
        {"LAUNCHER_REBOOT", "LAUNCHER_REBOOT", false, ""},
        {"V=A%3DB+C", "V", true, "A=B C"},
        {"X=1=2", "X", true, "1=2"},                      // the first "=" ends the name
        {"A=first A=second", "a", true, "first"},         // the first token wins
        {"  \tA=1 \n", "A", true, "1"},
        {"A=1  B=%e6%bd%ae  C=", "B", true, "\xE6\xBD\xAE"},
        {"A=1 C=", "C", true, ""},
        {"A=100%", "A", true, "100%"},                    // a broken escape at the end
        {"A=%4", "A", true, "%4"},
        {"A=%ff", "A", true, "\xEF\xBF\xBD"},             // not UTF-8: replaced
        {"AB=1", "A", false, ""},
        {"=1", "", true, "1"},
        {"", "A", false, ""},
    };
    for (const auto& c : cases) {
        SetCommandLineText(c.commandLine);
        // Preset so a failed lookup can be seen to leave the output as it was.
        std::string value = "unchanged";
        EXPECT_EQ(GetCommandLineParam(c.name, value), c.found) << c.commandLine;
        EXPECT_EQ(value, c.found ? c.value : "unchanged") << c.commandLine;
    }
}

TEST_F(CommandLineTest, RebootIsRequestedOnlyByTrue) {
    // Only a value equal to TRUE in any case counts, after decoding ("%54RUE" passes); FALSE,
    // TRUE1 and a bare name do not, and the parameter may follow others.
    const std::pair<std::string, bool> cases[] = {
        {"LAUNCHER_REBOOT=TRUE", true},  {"launcher_reboot=True", true}, {"LAUNCHER_REBOOT=FALSE", false},
        {"LAUNCHER_REBOOT", false},      {"", false},                    {"X=1 LAUNCHER_REBOOT=TRUE", true},
        {"LAUNCHER_REBOOT=TRUE1", false}, {"LAUNCHER_REBOOT=%54RUE", true},
    };
    for (const auto& [commandLine, requested] : cases) {
        SetCommandLineText(commandLine);
        EXPECT_EQ(IsLauncherRebootRequested(), requested) << commandLine;
    }
}

TEST_F(CommandLineTest, ArgumentsAfterTheProgramAreJoinedBySpaces) {
    // argv[0] is the program and is dropped; argc 3 stops before the null entry.
    const char* argv[] = {"/opt/zelk/zelk-launcher", "A=1", "B=2", nullptr};
    SetCommandLineArgs(3, argv);
    EXPECT_EQ(GetCommandLineText(), "A=1 B=2");
    std::string value;
    EXPECT_TRUE(GetCommandLineParam("B", value));
    EXPECT_EQ(value, "2");
    // With argc 1 only the program is left, so the text becomes empty.
    SetCommandLineArgs(1, argv);
    EXPECT_EQ(GetCommandLineText(), "");
}

}  // namespace
