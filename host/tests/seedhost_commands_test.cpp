// Every seedhost command held to the same rules, one table of commands: help within 80 columns,
// an unknown run or lot and a missing ledger are bad use (and make nothing), and a file that
// exists is kept byte for byte.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "host/store/ledger.h"
#include "seedhost_on_line.h"

namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// Runs seedhost as a separate process for each check and judges it by exit code, stdout, stderr
// and the files it leaves. SetUp writes a ledger with one run, one lot and one packet into a
// directory named by process id, and the tests hand that ledger to the commands through --ledger.
// Most checks loop over a table of argument lists, add the shared options and pass the result to
// finished, which waits for the process to end. A test that needs more in the ledger opens it
// itself and closes it before the next command starts.
class Commands : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("seedhost-commands-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        ledger = (dir / "ledger.sqlite").string();
        host::Ledger book(ledger);
        host::LedgerRun run;
        run.started = host::WallClock::now();
        const auto run_id = book.begin_run(run);
        host::LedgerLot lot;
        lot.run = run_id;
        lot.position = 1;
        lot.lot = "L-1";
        const auto lot_row = book.add_lot(lot);
        // The packet refers to its run and its lot by the ids returned above, so those two rows
        // have to be added first. Its note starts with a carriage return and then an equals sign,
        // which the check of packets --csv relies on.
        book.add_packet(run_id, lot_row,
                        {run.started, "L-1", 1, 1, 10, 10, "full", "L-1-1", {{"note", "\r=x"}}});
    }
    void TearDown() override {
        // With an error code passed in, remove_all reports a failure there instead of throwing, so
        // a failed cleanup does not fail a test.
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }

    // A command still running after 20 seconds fails the test, but the object is returned all the
    // same. The check is an EXPECT because an ASSERT returns without a value, which a function
    // with a result cannot do.
    static Seedhost finished(const Args& args) {
        Seedhost command(args);
        EXPECT_TRUE(wait_for_exit(command, std::chrono::seconds(20)));
        return command;
    }

    fs::path dir;
    std::string ledger;
};

TEST_F(Commands, EveryCommandsHelpFitsEightyColumns) {
    // The first entry names its type so that the list's element type can be deduced; the plain
    // brace lists after it are converted to Args. The empty entry is seedhost with --help alone.
    for (const Args& command : {Args{},
                                {"run"},
                                {"send"},
                                {"query"},
                                {"clear"},
                                {"watch"},
                                {"report"},
                                {"runs"},
                                {"lots"},
                                {"packets"},
                                {"export"},
                                {"labels"},
                                {"log"},
                                {"serve"},
                                {"brapi"},
                                {"brapi", "push"},
                                {"help"}}) {
        Args args = command;
        args.push_back("--help");
        const Seedhost help = finished(args);
        const std::string name = ::testing::PrintToString(command);
        EXPECT_EQ(help.exit_code(), 0) << name;
        std::istringstream lines(help.out());
        // getline drops the line break, so the 80 counts only what stands on the line, in bytes.
        for (std::string line; std::getline(lines, line);)
            EXPECT_LE(line.size(), 80u) << name << ": " << line;
        // Only a command that talks to the machine can fail to connect.
        const bool on_line =
            command.size() == 1 &&
            (command[0] == "run" || command[0] == "send" || command[0] == "query" ||
             command[0] == "clear" || command[0] == "watch" || command[0] == "log");
        // The check works both ways: the help of run must mention exit code 3, and the help of
        // runs must not. The bare command and brapi are left out of it.
        if (!command.empty() && command[0] != "brapi") {
            EXPECT_EQ(help.out().find("3 no connection") != std::string::npos, on_line) << name;
        }
        // help COMMAND says the same as COMMAND --help.
        if (command == Args{"help"}) continue;
        // The words of the command follow help in order, so brapi push is asked for as help brapi
        // push and compared with brapi push --help.
        Args asked = {"help"};
        asked.insert(asked.end(), command.begin(), command.end());
        EXPECT_EQ(finished(asked).out(), help.out()) << name;
    }
}

TEST_F(Commands, AnUnknownRunOrLotIsBadUseInEveryCommand) {
    const std::string file = (dir / "out").string();
    for (const Args& command : {Args{"lots"},
                                {"packets"},
                                {"report"},
                                {"export", "--format", "csv"},
                                {"labels", "--zpl", file},
                                {"brapi", "push", "--server", "http://127.0.0.1:9/brapi/v2"}}) {
        for (const Args& which : {Args{"--run", "99"}, Args{"--lot", "NOPE"}}) {
            // lots and report are tried with --run only, which leaves ten runs of the program from
            // six commands and two selectors.
            if ((command[0] == "lots" || command[0] == "report") && which[0] == "--lot") continue;
            Args args = command;
            args.insert(args.end(), which.begin(), which.end());
            args.insert(args.end(), {"--ledger", ledger});
            const Seedhost ran = finished(args);
            EXPECT_EQ(ran.exit_code(), 2) << ::testing::PrintToString(args) << ran.err();
            EXPECT_NE(ran.err().find(which[0] == "--run" ? "no run 99" : "no lot NOPE"),
                      std::string::npos)
                << ::testing::PrintToString(args) << ran.err();
            // Only labels is given this path. Its run or lot has to be looked up before the output
            // is opened, or a refused command would leave a file behind.
            EXPECT_FALSE(fs::exists(file));
        }
    }
}

TEST_F(Commands, AMissingLedgerIsSaidAndNothingIsMade) {
    // The directory is missing as well as the file, so checking the parent afterwards catches a
    // command that creates either of them.
    const fs::path missing = dir / "nowhere" / "ledger.sqlite";
    for (const Args& command : {Args{"runs"},
                                {"lots"},
                                {"packets"},
                                {"report", "--run", "1"},
                                {"export", "--format", "jsonl", "--run", "1"},
                                {"labels", "--sheet", (dir / "x.pdf").string(), "--run", "1"},
                                {"brapi", "push", "--server", "http://127.0.0.1:9/", "--run", "1"},
                                {"estimate", "--lot", "L-1", "--grams", "5"}}) {
        Args args = command;
        args.insert(args.end(), {"--ledger", missing.string()});
        const Seedhost ran = finished(args);
        EXPECT_EQ(ran.exit_code(), 2) << ::testing::PrintToString(args);
        EXPECT_NE(ran.err().find("no ledger at " + missing.string()), std::string::npos)
            << ran.err();
        EXPECT_FALSE(fs::exists(missing.parent_path())) << ::testing::PrintToString(args);
    }
}

TEST_F(Commands, AFileThatExistsIsKeptByteForByteUnlessForced) {
    const std::string file = (dir / "kept").string();
    const std::string kept = "a record someone keeps\n";
    for (const Args& command : {Args{"export", "--format", "brapi", "--run", "1", "-o", file},
                                {"labels", "--run", "1", "--zpl", file, "--dpmm", "12"},
                                {"labels", "--run", "1", "--sheet", file},
                                {"report", "--run", "1", "--html", file}}) {
        // The file is written anew for each command because the forced run of the one before
        // replaced it. The temporary stream closes at the end of the statement, so the bytes are
        // on disk before seedhost starts.
        std::ofstream(file, std::ios::binary) << kept;
        Args args = command;
        args.insert(args.end(), {"--ledger", ledger});
        const Seedhost refused = finished(args);
        EXPECT_EQ(refused.exit_code(), 2) << ::testing::PrintToString(args) << refused.err();
        std::ifstream in(file, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), kept);
        args.push_back("--force");
        const Seedhost forced = finished(args);
        EXPECT_EQ(forced.exit_code(), 0) << ::testing::PrintToString(args) << forced.err();
        // The same to stdout with -.
        std::replace(args.begin(), args.end(), file, std::string("-"));
        // The arguments still carry --force; only the path has become a dash. The file from the
        // forced run is therefore there to compare with, over the first 200 bytes of each.
        const Seedhost to_stdout = finished(args);
        EXPECT_EQ(to_stdout.exit_code(), 0) << ::testing::PrintToString(args);
        std::ifstream written(file, std::ios::binary);
        EXPECT_EQ(to_stdout.out().substr(0, 200),
                  std::string(std::istreambuf_iterator<char>(written), {}).substr(0, 200));
        EXPECT_FALSE(fs::exists(dir / "-"));
    }
}

// What a user may pipe is on stdout, alone; what the command says about it is on stderr.
TEST_F(Commands, DataGoesToStdoutAndNotesToStderr) {
    const std::string empty = (dir / "empty.sqlite").string();
    // The temporary creates the ledger and is gone at the end of the statement. The braces matter:
    // with parentheses this would declare a variable called empty.
    host::Ledger{empty};
    const std::string page = (dir / "page.html").string();
    struct Case {
        Args args;
        std::string out_starts, err_has;
    };
    // The two report cases are a pair: with the page on stdout the summary line moves to stderr,
    // and with the page in a file the summary is on stdout and stderr names what was written.
    for (const Case& c : std::vector<Case>{
             {{"runs", "--ledger", empty}, "", "no runs in the ledger"},
             {{"labels", "--run", "1", "--zpl", "-", "--ledger", ledger}, "^XA", "1 label\n"},
             {{"report", "--run", "1", "--html", "-", "--ledger", ledger}, "<!DOCTYPE", "run 1 ("},
             {{"report", "--run", "1", "--html", page, "--ledger", ledger}, "run 1 (", "wrote "},
         }) {
        const Seedhost ran = finished(c.args);
        const std::string name = ::testing::PrintToString(c.args);
        EXPECT_EQ(ran.exit_code(), 0) << name << ran.err();
        // A case with no expected beginning demands that stdout is empty. starts_with could not
        // check that, since every string starts with an empty one.
        if (c.out_starts.empty())
            EXPECT_EQ(ran.out(), "") << name;
        else
            EXPECT_TRUE(ran.out().starts_with(c.out_starts)) << name << ": " << ran.out();
        EXPECT_NE(ran.err().find(c.err_has), std::string::npos) << name << ": " << ran.err();
    }
}

TEST_F(Commands, UnknownCommandsAndOptionsAreNamedAndRecordsCarryTheirRun) {
    const Seedhost unknown = finished({"frobnicate"});
    EXPECT_EQ(unknown.exit_code(), 2);
    EXPECT_NE(unknown.err().find("unknown command \"frobnicate\""), std::string::npos);
    // The mistyped option is one letter longer than the real --line, so a near match must not be
    // accepted in its place.
    const Seedhost mistyped = finished({"run", "--lines", "x"});
    EXPECT_EQ(mistyped.exit_code(), 2);
    EXPECT_NE(mistyped.err().find("unknown option --lines"), std::string::npos) << mistyped.err();
    const Seedhost no_such_help = finished({"help", "frobnicate"});
    EXPECT_EQ(no_such_help.exit_code(), 2);
    // packets --csv: the run first, and a field behind a line break kept from spreadsheets.
    const Seedhost csv = finished({"packets", "--csv", "--ledger", ledger});
    EXPECT_TRUE(csv.out().starts_with("run,time,lot,")) << csv.out();
    // The field comes out in quotes with an apostrophe before the carriage return, so the equals
    // sign behind the line break does not begin a formula.
    EXPECT_NE(csv.out().find("\"'\r=x\""), std::string::npos) << csv.out();
}

// The rest of a lot cannot be put on the pan within a run: --weigh lot is refused before
// anything is opened, with what to do instead. An estimate needs the lot's TSW.
TEST_F(Commands, WeighLotIsRefusedAndAnEstimateNeedsTheLotsTsw) {
    const Seedhost lot = finished({"run", "--line", "tcp:127.0.0.1:9", "--batches", "1x10",
                                   "--balance", "tcp:127.0.0.1:9", "--weigh", "lot"});
    EXPECT_EQ(lot.exit_code(), 2);
    EXPECT_NE(lot.err().find("the dump's weight has no place in the ledger"), std::string::npos)
        << lot.err();
    const Seedhost none =
        finished({"estimate", "--lot", "L-1", "--grams", "5", "--ledger", ledger});
    EXPECT_EQ(none.exit_code(), 2);
    EXPECT_NE(none.err().find("lot L-1 has no thousand-seed weight"), std::string::npos)
        << none.err();
    {
        // The inner block closes this ledger before the next command opens the same file.
        host::Ledger book(ledger);
        host::LotWeight tsw;
        tsw.lot = "L-1";
        tsw.replicates = 8;
        tsw.seeds = 100;
        // The two figures agree: 1000 seeds at 40 g make 25 seeds per gram, so the 5 g asked for
        // below come to 125 seeds.
        tsw.tsw_g = 40;
        tsw.seeds_per_gram = 25;
        tsw.cv_percent = 2;
        book.add_lot_weight(tsw);
        tsw.lot = "L-0";
        // Only the weight is set to zero; seeds_per_gram keeps its 25. The estimate for L-0 must
        // still be refused, with exit code 1 where a lot without any weight gives 2.
        tsw.tsw_g = 0;  // a ledger written by hand
        book.add_lot_weight(tsw);
        book.add_weight(book.packets().at(0).id, {0.412, true, "B-1", host::WallClock::now()});
    }
    const Seedhost some =
        finished({"estimate", "--lot", "L-1", "--grams", "5", "--ledger", ledger});
    EXPECT_EQ(some.exit_code(), 0) << some.err();
    EXPECT_NE(some.out().find("5.000 g is about 125 seeds"), std::string::npos) << some.out();
    // The run's report names the lot's weighed packet and its TSW, as the ledger has it now.
    const Seedhost report = finished({"report", "--run", "1", "--ledger", ledger});
    EXPECT_EQ(report.exit_code(), 0) << report.err();
    // The weight per seed comes from the packet itself: 0.412 g over its 10 seeds is 41.2 mg,
    // while the TSW is the lot's own 40 g.
    EXPECT_NE(report.out().find("lot L-1: 1 packet weighed, 0.412 g, 41.200 mg per seed; TSW "
                                "40.00 g, 25.0 seeds per gram (8 replicates, CV 2.00 %)"),
              std::string::npos)
        << report.out();
    const Seedhost zero =
        finished({"estimate", "--lot", "L-0", "--grams", "5", "--ledger", ledger});
    EXPECT_EQ(zero.exit_code(), 1) << zero.out();
    EXPECT_NE(zero.err().find("no use"), std::string::npos) << zero.err();
}

}  // namespace

namespace {

// serve refuses a set of machines it could not tell apart before it listens, each case for
// its own reason.
TEST_F(Commands, ServeRefusesMachinesItCannotTellApart) {
    const std::string a = "tcp:127.0.0.1:9", b = "tcp:127.0.0.1:10";
    const std::pair<Args, std::string> cases[] = {
        {{"--line", a, "--machine", "North", "--line", b, "--machine", "North"},
         "two machines are named \"North\""},
        {{"--line", a, "--line", b, "--machine", "North"},
         "give one --machine NAME for each --line, or none"},
        {{"--machine", "North"}, "--line is required"},
    };
    for (const auto& [given, reason] : cases) {
        // Port 0 lets the system choose a free port, so a port already in use cannot be the reason
        // for the refusal.
        Args args = {"serve", "--listen", "127.0.0.1:0", "--ledger", ledger};
        args.insert(args.end(), given.begin(), given.end());
        const Seedhost serve = finished(args);
        EXPECT_EQ(serve.exit_code(), 2) << reason;
        EXPECT_NE(serve.err().find(reason), std::string::npos) << serve.err();
        // No address may be printed, as that would mean serve had got as far as listening.
        EXPECT_EQ(serve.out().find("http://"), std::string::npos) << serve.out();
    }
}

}  // namespace
