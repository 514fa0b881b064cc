// The scenario language: its words, its exit statuses and what a failure reports.
#include "app/scenario/scenario.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/runtime/temporary_folder.h"
#include "app/scenario/scenario_syntax.h"

namespace {

using app::scenario::parse_duration;
using app::scenario::split_line;

// Checks the scenario language at three levels. The word tests call the parsers directly, the run
// tests pass a script as text through run(), and the fixture tests write scripts and data to a
// temporary folder and go through run_file(). Both runners return an Outcome, whose status
// separates a script that ran through (0), a command that failed while running (1) and a script
// refused before anything ran (2). Tests of refused scripts look for the reason in errors, and
// tests of failed commands look for it in the transcript.
TEST(ScenarioWords, Durations) {
    struct Case {
        const char* word;
        std::optional<sim::Nanos> nanos;
    };
    // A duration is a number with its unit attached, so a bare "2", a lone "s" and "1.5 s" are all
    // refused. "nans" and "infs" are here because a general floating-point reader would take nan
    // and inf as numbers before the unit. 8h is accepted and 2401h is not, so the upper limit lies
    // between them; 1e300s would overflow an integer count of nanoseconds.
    for (Case c :
         {Case{"250ms", 250 * sim::ms}, Case{"2s", 2 * sim::sec}, Case{"1.5s", 1500 * sim::ms},
          Case{"100us", 100 * sim::us}, Case{"2min", 120 * sim::sec}, Case{"2", std::nullopt},
          Case{"s", std::nullopt}, Case{"-1s", std::nullopt}, Case{"1.5 s", std::nullopt},
          Case{"x2s", std::nullopt}, Case{"8h", 8 * 3600 * sim::sec}, Case{"nans", std::nullopt},
          Case{"infs", std::nullopt}, Case{"2401h", std::nullopt}, Case{"1e300s", std::nullopt}}) {
        EXPECT_EQ(parse_duration(c.word), c.nanos) << c.word;
    }
}

TEST(ScenarioWords, QuotedStringsWithEscapesAndControlNames) {
    std::string error;
    // The quotes inside the trailing comment must not open a fourth word.
    auto words = split_line(R"(host send "<STX>C<US>Stop<ETX><x7F>\"\\" # a comment "x")", error);
    ASSERT_TRUE(words) << error;
    ASSERT_EQ(words->size(), 3u);
    // The literal is split after \x02 because a hex escape takes every hex digit that follows:
    // "\x02C" would be the single character 0x2C. The S after \x1F is no hex digit, so no split is
    // needed there.
    EXPECT_EQ((*words)[2].text, std::string("\x02"
                                            "C\x1FStop\x03\x7F\"\\"));
    EXPECT_TRUE((*words)[2].quoted);
    EXPECT_FALSE(split_line(R"(row 1 is "open)", error));
    EXPECT_FALSE(split_line(R"(host send "<BEL>")", error));
    EXPECT_FALSE(split_line(R"(host send "\q")", error));
    // The line ends on a backslash inside an open quote, so the escape has no character to take.
    EXPECT_FALSE(split_line(R"(host send "ab\)", error));
    auto nul = split_line(R"(host got "0<LF><CR><NUL>")", error);
    ASSERT_TRUE(nul);
    // The length is given because the constructor from a plain literal would stop at the NUL and
    // expect three characters instead of four.
    EXPECT_EQ((*nul)[2].text, std::string("0\n\r\0", 4));
}

struct Outcome {
    int status;
    std::string transcript;
    std::string errors;
};

Outcome run(std::string_view script) {
    std::ostringstream out;
    std::ostringstream errors;
    int status = app::run_scenario_text(script, out, errors);
    return {status, out.str(), errors.str()};
}

TEST(ScenarioRun, ScriptsThatCannotBeReadExitWith2AndNameTheLine) {
    for (const char* script :
         {"wait 2\n", "frobnicate\n", "until row 9 is \"x\"\n", "press q\n",
          "expect motor sideways\n", "until halted within\n", "file ../etc/passwd size 3\n",
          "load 5 lot\n", "load 5 lot \"\"\n", "load 5 batch A\n", "next-lot \"\"\n",
          "slide down container\n", "expect packet 1 lots\n", "expect packet 1 lots A\n",
          "expect packet 1 lot A\n", "expect dumped lot A\n", "expect mixed-packets\n"}) {
        Outcome outcome = run(script);
        EXPECT_EQ(outcome.status, 2) << script;
        EXPECT_NE(outcome.errors.find("line 1"), std::string::npos) << outcome.errors;
    }
}

// Before anything is taken out: nothing dumped, no packet to ask about, and a failure says why.
TEST(ScenarioRun, LotConditionsOnAMachineThatTookNothingOut) {
    // The seeds are loaded but no motor runs, so lifting the slide over the container and lowering
    // it dumps 0. A negated question about a packet that does not exist holds, while the plain
    // question below fails.
    Outcome nothing = run(
        "load 10 lot \"W-2026 15\"\nnext-lot C-2\nload 5\nnext-lot none\nslide up container\n"
        "slide down\nexpect dumped 0\nexpect dumped lot \"W-2026 15\" 0\nexpect mixed-packets 0\n"
        "expect packets 0\nexpect not packet 1 dump\nexpect not packet 1 lot A 0\n");
    EXPECT_EQ(nothing.status, 0) << nothing.transcript << nothing.errors;
    // With "A" quoted the lots question is well formed, unlike the unquoted one refused above, so
    // these scripts run and end with 1 instead of 2.
    for (auto [script, why] : {std::pair{"expect packet 1 lots \"A\"\n", "no such packet yet"},
                               {"expect dumped lot A 3\n", "dumped 0: no seeds"}}) {
        Outcome failed = run(script);
        EXPECT_EQ(failed.status, 1);
        EXPECT_NE(failed.transcript.find(why), std::string::npos) << failed.transcript;
    }
}

TEST(ScenarioRun, FirstFailingCommandEndsTheRunWithItsLineAndTheDisplay) {
    Outcome outcome =
        run("# comment\n"
            "until row 3 has \"Independent\" within 1s\n"
            "expect row 2 is \"nothing like it\"\n"
            "expect halted\n");
    EXPECT_EQ(outcome.status, 1);
    EXPECT_NE(outcome.transcript.find("FAILED at line 3"), std::string::npos) << outcome.transcript;
    EXPECT_NE(outcome.transcript.find("1.Remote Mode"), std::string::npos)
        << "the display is shown";
    // The transcript shows commands as they run, so the missing text proves the last command was
    // not reached.
    EXPECT_EQ(outcome.transcript.find("expect halted"), std::string::npos)
        << "nothing runs after it";
}

TEST(ScenarioRun, UntilFailsAfterItsLimitInSimulatedTime) {
    Outcome outcome = run("until row 1 is \"never\" within 2s\nexpect halted\n");
    EXPECT_EQ(outcome.status, 1);
    EXPECT_NE(outcome.transcript.find("within 2000 ms"), std::string::npos) << outcome.transcript;
}

TEST(ScenarioRun, TranscriptShowsEachCommandWithItsSimulatedTime) {
    // The two keys take 0.2 s of simulated time together, which puts show at 1.5 + 0.2 = 1.700 s.
    Outcome outcome = run("wait 1.5s\npress 3 4\nshow\n");
    EXPECT_EQ(outcome.status, 0) << outcome.transcript;
    EXPECT_NE(outcome.transcript.find("     1.500s  press 3 4"), std::string::npos)
        << outcome.transcript;
    EXPECT_NE(outcome.transcript.find("     1.700s  show"), std::string::npos)
        << outcome.transcript;
    EXPECT_NE(outcome.transcript.find("|    1.Remote Mode"), std::string::npos);
}

TEST(ScenarioRun, FilesWrittenByTheScriptAreOnDriveF) {
    // The 18 bytes are 5 + 2 for "OATS " with its CR LF, 3 + 2 for 250, and 1 + 2 for each 5.
    Outcome outcome =
        run("file crops write \"OATS <CR><LF>250<CR><LF>5<CR><LF>5<CR><LF>\"\n"
            "expect file crops size 18\n"
            "expect file crops has \"OATS \"\n"
            "expect not file programs size 0\n");
    EXPECT_EQ(outcome.status, 0) << outcome.transcript;
}

TEST(ScenarioRun, TheOperatorIsSetToWorkAndSetLikeTheSeedPath) {
    Outcome works = run("operator auto\nset reaction_time 2\nset hold_time 0.2\noperator off\n");
    EXPECT_EQ(works.status, 0) << works.transcript << works.errors;
    // An unknown setting is found while the script is read, so the status is 2 although the line
    // before it is good.
    Outcome unknown = run("operator auto\nset patience 1\n");
    EXPECT_EQ(unknown.status, 2);
    EXPECT_NE(unknown.errors.find("no setting \"patience\""), std::string::npos) << unknown.errors;
    Outcome out_of_range = run("set reaction_time -1\n");
    EXPECT_EQ(out_of_range.status, 2);
    EXPECT_NE(out_of_range.errors.find("reaction_time takes from 0"), std::string::npos)
        << out_of_range.errors;
}

TEST(ScenarioRun, PowerCycleRestartsTheProgramAndKeepsDriveF) {
    // Row 2 must be blank straight after the power cycle, which shows the display was cleared,
    // before the menu returns within 1 s. The file keeps its 3 bytes: X, CR and LF.
    Outcome outcome =
        run("until console has \"REVISION 4\"\n"
            "file crops write \"X<CR><LF>\"\n"
            "power cycle\n"
            "expect row 2 is \"\"\n"
            "until row 3 is \"    2.Independent Mode\" within 1s\n"
            "expect file crops size 3\n");
    EXPECT_EQ(outcome.status, 0) << outcome.transcript;
}

// A fixture beside the scenario, in a folder of its own: its bytes go to drive F exactly as they
// are (CR LF and all), found from the scenario's folder whatever the working folder.
class ScenarioFixtures : public ::testing::Test {
  protected:
    void SetUp() override {
        // With an empty root the paths below would be relative and land in the working folder. A
        // fatal failure here also keeps the test body from running.
        ASSERT_FALSE(root.path().empty());
        std::filesystem::create_directories(root.path() / "scenarios" / "fixtures");
        std::filesystem::create_directories(drive);
    }
    void write(const std::filesystem::path& path, std::string_view bytes) {
        // Binary mode keeps CR LF untranslated. The stream is a temporary, so the file is flushed
        // and closed by the end of the statement, before a script reads it.
        std::ofstream(root.path() / path, std::ios::binary) << bytes;
    }
    Outcome run_file(const std::filesystem::path& script) {
        std::ostringstream out;
        std::ostringstream errors;
        app::ScenarioOptions options;
        options.data_folder = drive;
        int status = app::run_scenario_file(root.path() / script, out, errors, options);
        return {status, out.str(), errors.str()};
    }
    // A missing file gives an empty string, just as an empty file does.
    std::string on_drive(const char* name) const {
        std::ifstream in(drive / name, std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    }

    app::TemporaryFolder root{"seedcounter-fixtures"};
    // Must stay declared after root, since members are initialized in order of declaration and
    // this one uses root's path.
    std::filesystem::path drive = root.path() / "drive";
};

TEST_F(ScenarioFixtures, FileFromAFixtureIsStoredByteForByte) {
    // The text "<CR>", the quotes and the backslash would be changed if fixture bytes went through
    // the escapes of quoted words.
    const std::string bytes = "OATS <CR>\r\n250\r\n5\r\n5\r\n\"quoted\" \\ \x01";
    write("scenarios/fixtures/crops", bytes);
    write("scenarios/one.scn",
          "file crops from \"fixtures/crops\"\n"
          "expect file crops size " +
              std::to_string(bytes.size()) + "\n");
    Outcome outcome = run_file("scenarios/one.scn");
    EXPECT_EQ(outcome.status, 0) << outcome.transcript << outcome.errors;
    EXPECT_EQ(on_drive("crops"), bytes);
}

TEST_F(ScenarioFixtures, AFixtureThatCannotBeReadMakesTheScriptUnreadable) {
    // The good wait comes first so that an empty transcript proves the fixture is checked before
    // any command runs.
    write("scenarios/missing.scn", "wait 1s\nfile crops from \"fixtures/none\"\n");
    write("scenarios/folder.scn", "file crops from \"fixtures\"\n");
    // This device never reaches an end, so reading it to the end would hang the test.
    write("scenarios/device.scn", "file crops from \"/dev/zero\"\n");
    write("scenarios/no_path.scn", "file crops from\n");
    for (const char* script : {"scenarios/missing.scn", "scenarios/folder.scn",
                               "scenarios/device.scn", "scenarios/no_path.scn"}) {
        Outcome outcome = run_file(script);
        EXPECT_EQ(outcome.status, 2) << script;
        EXPECT_NE(outcome.errors.find("line"), std::string::npos) << outcome.errors;
        EXPECT_EQ(outcome.transcript, "") << "nothing runs";
    }
    EXPECT_NE(run_file("scenarios/missing.scn").errors.find("fixtures/none"), std::string::npos);
    // All four scripts share this drive, so none of them may leave even an empty file behind.
    EXPECT_FALSE(std::filesystem::exists(drive / "crops"));
}

}  // namespace
