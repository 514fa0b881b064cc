// The program's command line as a user meets it: what the scenario runner refuses and how it
// says so, --demo over a user's own files, and a reference that matches what the runner reads.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>

#include "app/runtime/data_folder.h"
#include "app/runtime/demo.h"
#include "app/scenario/scenario.h"
#include "support/run_program.h"

namespace {

// Binary mode and a byte-by-byte copy keep each "\r\n" as stored, so results can be compared byte
// for byte. A file that cannot be opened gives an empty string, so a match with known text also
// shows that the file is still there.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
// before this returns; a program started next reads the whole text. A file already at that path is
// replaced.
void write_file(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Counts line breaks, not lines: "a\n" gives 1, and "a" with no break at its end gives 0. A test
// that wants 1 therefore also wants the message to end its line.
long lines_in(const std::string& text) {
    return std::count(text.begin(), text.end(), '\n');
}

class CommandLine : public ::testing::Test {
  protected:
    // Each call writes over the same test.scn, so a test has one script at a time and an earlier
    // path now leads to the newest text. The file lies beside the data folders the tests make, not
    // inside them.
    std::filesystem::path script(const std::string& text) {
        auto path = folder_.path() / "test.scn";
        write_file(path, text);
        return path;
    }
    // GoogleTest builds a fresh fixture for each test, so files, links and permissions set in one
    // test do not reach the next.
    app::TemporaryFolder folder_{"seedcounter-command-line-test"};
};

// Each script must be refused with nothing on standard output, which shows that no part of it ran
// far enough to print.
TEST_F(CommandLine, ScenariosThatCannotBeRunExitWith2AndOneLineSayingWhy) {
    struct Case {
        std::string script;
        std::vector<std::string> extra;
        // A part of the message, searched for in standard error; the path and other words around
        // it are left open.
        std::string said;
    };
    // The line grows to 400,006 characters before " halted". A reader that called itself for each
    // "not" would go 100000 calls deep, while the expected message has it stop once past 8.
    std::string many_nots = "expect";
    for (int i = 0; i < 100000; ++i) many_nots += " not";
    const Case cases[] = {
        {"wait nans\n", {}, "line 1: expected a duration"},
        {"wait 3000h\n", {}, "line 1: a duration is at most 2400h"},
        {"set random_seed 1e30\n", {}, "line 1: random_seed takes whole numbers"},
        {"set jitter nan\n", {}, "line 1: expected the value of jitter as a number"},
        {"load 9223372036854775807\nload 9223372036854775807\n", {}, "line 1: a number of seeds"},
        {"load 99999999999999999999\n", {}, "line 1: expected a number of seeds"},
        {many_nots + " halted\n", {}, "line 1: more than 8 \"not\" in a row"},
        // Read before anything runs: the failing first line never gets to run.
        {"expect halted\nset no_such 1\n", {}, "line 2: no setting \"no_such\""},
        {"expect halted\nhost send \"\\q\"\n", {}, "line 2: unknown escape \"\\q\""},
        {"host frob\n", {}, "line 1: expected host send \"BYTES\" or host clear"},
        {"host send \"<FOO>\"\n", {}, "line 1: unknown byte name \"<FOO>\"\n"},
        {"show\n", {"--speed", "2"}, "--speed makes no sense with --script"},
        {"show\n", {"--serial", "tcp:5555"}, "--serial makes no sense with --script"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"--script", script(c.script).string()};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        ProgramRun run = run_seedcounter(args);
        EXPECT_EQ(run.status, 2) << c.said;
        EXPECT_EQ(lines_in(run.err), 1) << run.err;
        EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "") << c.said;
    }
}

TEST(CommandLineOptions, ABadOptionExitsWith2AndOneLinePointingToHelp) {
    // The speeds try both ends of the range: 0 is just outside the lower one and 1000.5 just over
    // the upper. "nan" compares false with any bound, so it gets through a check that merely asks
    // whether the value is too small or too large. An option given last, without its value, gets
    // the same message as a bad value.
    const struct {
        std::vector<std::string> args;
        std::string said;
    } cases[] = {
        {{"--speed", "0"}, "--speed needs a factor above 0 and at most 1000"},
        {{"--speed", "1000.5"}, "--speed needs a factor above 0 and at most 1000"},
        {{"--speed", "2x"}, "--speed needs a factor above 0 and at most 1000"},
        {{"--speed", "nan"}, "--speed needs a factor above 0 and at most 1000"},
        {{"--speed"}, "--speed needs a factor above 0 and at most 1000"},
        {{"--operator", "on"}, "--operator needs auto or off"},
        {{"--operator"}, "--operator needs auto or off"},
        {{"--data-dir"}, "--data-dir needs a folder"},
        {{"--script"}, "--script needs a scenario file"},
        {{"--serial"}, "--serial needs /dev/ttyX or tcp:PORT"},
        {{"--demo", "--frob"}, "unknown option --frob"},
        {{"--demo", "stray"}, "unknown option stray"},
        // A value that names no line is bad use as much as a bad number.
        {{"--serial", "tcp:70000"},
         "--serial tcp:70000 is no TCP address (tcp:PORT, or tcp:HOST:PORT with HOST as in "
         "127.0.0.1)"},
        {{"--serial", "tcp:localhost:5555"},
         "--serial tcp:localhost:5555 is no TCP address (tcp:PORT, or tcp:HOST:PORT with HOST as "
         "in 127.0.0.1)"},
        {{"--serial", "/dev/no-such-line"}, "--serial /dev/no-such-line: no such line"},
    };
    for (const auto& c : cases) {
        ProgramRun run = run_seedcounter(c.args);
        EXPECT_EQ(run.status, 2) << c.said;
        // Compares the whole of standard error, closing line break included, so an extra warning
        // or a second line fails the test without a separate line count.
        EXPECT_EQ(run.err, "seedcounter: " + c.said + " (seedcounter --help lists the options)\n");
        EXPECT_EQ(run.out, "") << c.said;
    }
}

// The path exists but is a plain file, which gives status 1; the path that does not exist in the
// option table above gives 2.
TEST_F(CommandLine, ALineThatIsThereButIsNoSerialLineExitsWith1) {
    auto not_a_line = folder_.path() / "not-a-line";
    write_file(not_a_line, "x");
    ProgramRun run = run_seedcounter(
        {"--serial", not_a_line.string(), "--data-dir", (folder_.path() / "data").string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(lines_in(run.err), 1) << run.err;
    EXPECT_NE(run.err.find(not_a_line.string() + " is not a serial line"), std::string::npos)
        << run.err;
}

TEST(CommandLineOptions, HelpSaysTheExitCodesInLinesThatFit80Columns) {
    ProgramRun help = run_seedcounter({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("exit status: 0 done"), std::string::npos) << help.out;
    // The line break inside the text pins where the help wraps, so rewording the exit codes or
    // moving the wrap means changing this string too.
    EXPECT_NE(help.out.find("1 the serial line is\nthere but cannot be opened"), std::string::npos);
    EXPECT_NE(help.out.find("2 bad use"), std::string::npos);
    for (const char* option : {"--data-dir DIR", "--speed X", "--serial LINE", "--operator MODE",
                               "--script FILE", "--demo", "--no-idle-skip", "--help"})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    // getline drops the line break, so the limit of 80 counts just the characters shown on the
    // line.
    std::istringstream lines(help.out);
    for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
}

TEST_F(CommandLine, AFolderIsNoScenario) {
    ProgramRun run = run_seedcounter({"--script", folder_.path().string()});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(lines_in(run.err), 1) << run.err;
    EXPECT_NE(run.err.find("is a folder"), std::string::npos) << run.err;
}

// No --data-dir is given, so the crops file holding WHEAT has to come from --demo itself. A failed
// expect in the script would show as a status other than 0.
TEST_F(CommandLine, DemoWithAScriptStartsOnTheDemonstrationFiles) {
    ProgramRun run = run_seedcounter(
        {"--demo", "--script", script("expect file crops has \"WHEAT\"\n").string()});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
}

TEST_F(CommandLine, DemoLeavesAUsersOwnFilesAsTheyAre) {
    const std::string mine = "MINE\r\n400\r\n7\r\n7\r\n";
    // Four runs in all: each of the two files alone in its folder, with and without a script. One
    // file of the user's is enough for a refusal, and the script must not open a way round it.
    for (const char* name : {"crops", "programs"}) {
        auto data = folder_.path() / (std::string("data-") + name);
        std::filesystem::create_directory(data);
        write_file(data / name, mine);
        for (auto with_script : {false, true}) {
            std::vector<std::string> args = {"--demo", "--data-dir", data.string()};
            if (with_script) args.insert(args.end(), {"--script", script("show\n").string()});
            ProgramRun run = run_seedcounter(args);
            EXPECT_EQ(run.status, 2) << name;
            EXPECT_NE(run.err.find("--demo would overwrite"), std::string::npos) << run.err;
            EXPECT_EQ(read_file(data / name), mine) << name;
        }
    }
}

// Into the crop check screen and a new gate for the one crop: a save of "crops".
const char* const edit_a_crop =
    "until row 3 is \"    2.Independent Mode\"\n"
    "press 2\n"
    "until row 4 is \"5-Other. E-Exit\"\n"
    "press 1\n"
    "until row 4 is \"7  add, edit, or delete crop\"\n"
    "press 1\n"
    "until row 4 is \"2 - edit gate or sensitivity settings\"\n"
    "press 2\n"
    "until row 2 is \"3\"\n"
    "press 8 n\n"
    "until console has \"drive F: cannot save crops: \" within 1s\n"
    "expect console has \"; the old file is kept\"\n";
// One whole record: the name, then valve delay 2, gate 3 and sensitivity 4, each on its own line.
// At 17 bytes it is easy to tell from a rewritten table.
const std::string barley = "BARLEY\r\n2\r\n3\r\n4\r\n";

TEST_F(CommandLine, AFolderInUseIsRefusedNamingItAndTheProgramHoldingIt) {
    auto data = folder_.path() / "data";
    std::string error;
    // The test process itself holds the folder for as long as this object lives, which is why the
    // refusal is expected to name getpid().
    auto held = app::DataFolder::open(data, error);
    ASSERT_TRUE(held) << error;
    ProgramRun run =
        run_seedcounter({"--data-dir", data.string(), "--script", script("show\n").string()});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(lines_in(run.err), 1) << run.err;
    EXPECT_NE(run.err.find(data.string()), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("pid " + std::to_string(::getpid())), std::string::npos) << run.err;
    // Letting go of the folder must be enough for the same command to succeed; without this step
    // the second run would be refused like the first.
    held.reset();
    run = run_seedcounter({"--data-dir", data.string(), "--script", script("show\n").string()});
    EXPECT_EQ(run.status, 0) << run.err;
}

TEST_F(CommandLine, ALockThatIsASymbolicLinkRefusesTheSecondProgram) {
    auto data = folder_.path() / "data";
    std::string error;
    auto held = app::DataFolder::open(data, error);
    ASSERT_TRUE(held) << error;
    // The held lock moved aside and reached through a link: following it would find it taken,
    // but a program that cannot open it must not run unlocked either.
    std::filesystem::rename(data / ".seedcounter.lock", folder_.path() / "lock");
    // The link takes the lock's old name, so the program meets it exactly where it looks for its
    // lock. The object opened above stays alive to the end of the test.
    std::filesystem::create_symlink(folder_.path() / "lock", data / ".seedcounter.lock");
    ProgramRun run =
        run_seedcounter({"--data-dir", data.string(), "--script", script("show\n").string()});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(lines_in(run.err), 1) << run.err;
    EXPECT_NE(run.err.find(".seedcounter.lock is a symbolic link"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
}

TEST_F(CommandLine, OpeningTheFolderRemovesTheProgramsOwnLeftoversOnly) {
    auto data = folder_.path() / "data";
    std::filesystem::create_directory(data);
    write_file(data / "crops", barley);
    // The two hidden names differ in the "seedcounter-tmp" mark: this one carries it and must go,
    // while the next is also a temporary file by its name but belongs to another program and must
    // stay.
    write_file(data / ".crops.seedcounter-tmp-99999-3", "half a save");
    write_file(data / ".x.tmp-1", "someone else's");
    ProgramRun run = run_seedcounter({"--data-dir", data.string(), "--script",
                                      script("expect file crops has \"BARLEY\"\n").string()});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_FALSE(std::filesystem::exists(data / ".crops.seedcounter-tmp-99999-3"));
    EXPECT_EQ(read_file(data / ".x.tmp-1"), "someone else's");
    EXPECT_EQ(read_file(data / "crops"), barley);
}

TEST_F(CommandLine, AFolderEveryUserMayWriteIsAWarning) {
    auto data = folder_.path() / "data";
    std::filesystem::create_directory(data);
    // Set in a step of its own because the mode of a newly made folder is cut down by the umask,
    // which would usually take away the write bit for others that this test needs.
    std::filesystem::permissions(data, std::filesystem::perms(0777));
    ProgramRun run =
        run_seedcounter({"--data-dir", data.string(), "--script", script("show\n").string()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("can be written by every user"), std::string::npos) << run.err;
    // A folder its group may write is shared on purpose (a lab's group): no warning.
    for (const auto mode : {0700, 0770, 0775}) {
        // None of these modes has the write bit for others (0002); 0775 lets them read and enter
        // but not write. Standard error must be wholly empty, so any other warning fails here too.
        std::filesystem::permissions(data, std::filesystem::perms(mode));
        run = run_seedcounter({"--data-dir", data.string(), "--script", script("show\n").string()});
        EXPECT_EQ(run.err, "") << std::oct << mode;
    }
}

TEST_F(CommandLine, AFolderThatCannotBeUsedAtAllIsRefused) {
    auto file = folder_.path() / "a-file";
    write_file(file, "x");
    auto linked = folder_.path() / "linked";
    std::filesystem::create_directory(linked);
    // The link leads to an existing plain file, so the refusal can only come from its being a
    // link, not from a missing target.
    std::filesystem::create_symlink(file, linked / "crops");
    auto piped = folder_.path() / "piped";
    std::filesystem::create_directory(piped);
    // Opening a pipe for reading normally waits for a writer, and none comes here. The program has
    // to look at what kind of file it is before opening it, or this run would hang.
    ASSERT_EQ(::mkfifo((piped / "crops").c_str(), 0600), 0);
    auto nested = folder_.path() / "nested";
    std::filesystem::create_directories(nested / "programs");
    write_file(nested / "programs" / "inside", "kept");
    for (const auto& [folder, said] :
         {std::pair{file, std::string("is not a folder")},
          std::pair{linked, std::string("is a symbolic link")},
          std::pair{piped, std::string("crops is not a plain file")},
          std::pair{nested, std::string("programs is a folder, not a file: move it out")}}) {
        ProgramRun run =
            run_seedcounter({"--data-dir", folder.string(), "--script", script("show\n").string()});
        EXPECT_EQ(run.status, 2) << said;
        EXPECT_NE(run.err.find(said), std::string::npos) << run.err;
    }
    // A refusal must also leave things as they were: neither the file given as a folder nor the
    // contents of the "programs" folder may be moved or emptied.
    EXPECT_EQ(read_file(file), "x");
    EXPECT_EQ(read_file(nested / "programs" / "inside"), "kept");
}

TEST_F(CommandLine, AReadOnlyFolderIsSaidAtStartAndEachFailedSaveOnTheConsole) {
    auto data = folder_.path() / "data";
    std::filesystem::create_directory(data);
    write_file(data / "crops", barley);
    // The outer folder is opened to all so that the program, run without privileges, can reach the
    // script and the data folder. It has to run that way because root may write despite a mode of
    // 0555.
    std::filesystem::permissions(folder_.path(), std::filesystem::perms(0755));
    std::filesystem::permissions(data, std::filesystem::perms(0555));
    ProgramRun run =
        run_seedcounter({"--data-dir", data.string(), "--script", script(edit_a_crop).string()},
                        {.unprivileged = true});
    // Write permission comes back before the checks, since removing the crops file at clean-up
    // needs a writable folder.
    std::filesystem::permissions(data, std::filesystem::perms(0755));
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.err.find("is read-only: nothing will be saved"), std::string::npos) << run.err;
    EXPECT_EQ(read_file(data / "crops"), barley);
}

TEST_F(CommandLine, AFullDiskFailsTheSaveVisiblyAndKeepsTheOldFile) {
    auto data = folder_.path() / "data";
    std::filesystem::create_directory(data);
    write_file(data / "crops", barley);
    // The limit of 100 bytes on file size stands in for a full disk. The test writes the 17-byte
    // old file itself, outside the limit, and the script passes only if the console reports the
    // failed save.
    ProgramRun run =
        run_seedcounter({"--data-dir", data.string(), "--script", script(edit_a_crop).string()},
                        {.file_size = 100});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    // A save written straight over "crops" would leave it cut short or empty; finding the old
    // bytes shows the new table did not replace them.
    EXPECT_EQ(read_file(data / "crops"), barley);
}

TEST_F(CommandLine, AScenarioCutShortBySignalTakesItsTemporaryDriveFWithIt) {
    auto temporary = folder_.path() / "tmp";
    std::filesystem::create_directory(temporary);
    // The watch is set before the program starts, so the making of its folder cannot be missed
    // however quick it is. IN_CLOEXEC keeps the descriptor from passing into the started program.
    int watch = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(::inotify_add_watch(watch, temporary.c_str(), IN_CREATE), 0);
    // Without the idle skip the idle mode menu runs 2400 simulated hours in minutes, not in the
    // few milliseconds that would let the scenario end before the signal comes.
    pid_t pid =
        start_seedcounter({"--demo", "--no-idle-skip", "--script", script("wait 2400h\n").string()},
                          {"TMPDIR=" + temporary.string()});
    // Stops here on a failed start, because kill() with 0 or -1 would signal the test's own group
    // or every process it may signal.
    ASSERT_GT(pid, 0);
    pollfd made{watch, POLLIN, 0};
    // Waits up to 5 seconds for the first new entry: poll gives 1 once an event is there and 0 on
    // a timeout. The signal thus comes after the temporary folder exists, and there is something
    // to clean up.
    ASSERT_EQ(::poll(&made, 1, 5000), 1) << "no temporary drive F was made";
    ::close(watch);
    ::kill(pid, SIGINT);
    // SIGINT is 2, so the expected status is 130, reached within 2 seconds. The script lies
    // outside "tmp", so an empty folder afterwards means the program removed what it had made.
    EXPECT_EQ(wait_for_end(pid, 2000), 128 + SIGINT);
    EXPECT_TRUE(std::filesystem::is_empty(temporary));
}

TEST(ScenarioReference, HelpAndReadmeShowTheRunnersOwnTables) {
    ProgramRun help = run_seedcounter({"--help"});
    EXPECT_EQ(help.status, 0);
    // Both texts are built from the runner's own tables, plain for the help and markdown for the
    // README. A change to the tables therefore fails this test until README.md is brought into
    // line with the text printed on failure.
    EXPECT_NE(help.out.find(app::scenario::reference_text()), std::string::npos) << help.out;
    std::string readme = read_file(std::filesystem::path(SEEDCOUNTER_SOURCE_DIR) / "README.md");
    EXPECT_NE(readme.find(app::scenario::reference_markdown()), std::string::npos)
        << "README.md's scenario tables differ from the runner's; they should read:\n"
        << app::scenario::reference_markdown();
}

}  // namespace
