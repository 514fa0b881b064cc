// A lab's ledger on a PostgreSQL server of the test's own, written by seedhost runs on
// simulated machines (each a process of its own on a TCP port of the loopback, the operator at
// work): two machines at once into one ledger, the same plan on both at once (one refused
// before it counts), the server stopped or killed under a run (the run counts on, the ledger
// ends with every packet the machine gave out once, in order), and seedhost killed while its
// spool holds packets, delivered later by `seedhost ledger sync`.
#include <arpa/inet.h>

#include <regex>

#include "host/store/ledger.h"
#include "seedhost_on_line.h"
#include "throwaway_postgres.h"

namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

// A simulated machine waiting in remote mode on a TCP port, `speed` times the wall clock while
// it counts; asked, it says the seeds of each packet the operator has taken out.
class MachineProcess {
  public:
    explicit MachineProcess(double speed = 8) {
        int in[2], out[2];
        EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        std::string program = MACHINE_ON_TCP, flag = "--speed", pace = std::to_string(speed);
        char* argv[] = {program.data(), flag.data(), pace.data(), nullptr};
        EXPECT_EQ(posix_spawn(&pid_, MACHINE_ON_TCP, &actions, nullptr, argv, environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        to_ = in[1];
        from_ = ::fdopen(out[0], "r");
        const std::string first = read_line();
        if (first.starts_with("port ")) line_ = "tcp:127.0.0.1:" + first.substr(5);
    }
    ~MachineProcess() {
        ::close(to_);  // the end of its input ends it
        ::waitpid(pid_, nullptr, 0);
        if (from_) ::fclose(from_);
    }
    const std::string& line() const { return line_; }

    // The seeds of each packet taken out, then that of the one in the end valve if any.
    std::vector<long> packets() {
        const std::string ask = "packets\n";
        EXPECT_EQ(::write(to_, ask.data(), ask.size()), static_cast<ssize_t>(ask.size()));
        std::istringstream taken(read_line());
        std::vector<long> seeds;
        std::string word;
        taken >> word;
        for (long n; taken >> n;) seeds.push_back(n);
        std::istringstream valve(read_line());
        long in_valve = 0;
        valve >> word >> in_valve;
        read_line();
        if (in_valve) seeds.push_back(in_valve);
        return seeds;
    }

  private:
    std::string read_line() {
        char text[4096];
        if (!from_ || !std::fgets(text, sizeof text, from_)) return "";
        std::string line = text;
        if (!line.empty() && line.back() == '\n') line.pop_back();
        return line;
    }

    pid_t pid_ = -1;
    int to_ = -1;
    FILE* from_ = nullptr;
    std::string line_;
};

// One GET on the loopback; the reply's body.
std::string http_get(int port, const std::string& path) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return "";
    }
    const std::string request =
        "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    EXPECT_EQ(::write(fd, request.data(), request.size()), static_cast<ssize_t>(request.size()));
    std::string reply;
    char chunk[4096];
    for (ssize_t got; (got = ::read(fd, chunk, sizeof chunk)) > 0;)
        reply.append(chunk, static_cast<std::size_t>(got));
    ::close(fd);
    const auto body = reply.find("\r\n\r\n");
    return body == std::string::npos ? "" : reply.substr(body + 4);
}

std::string this_host() {
    char name[256] = {};
    ::gethostname(name, sizeof name - 1);
    return name;
}

class LabLedger : public ::testing::Test {
  protected:
    void SetUp() override {
        folder = fs::temp_directory_path() / ("seedhost-lab-" + std::to_string(::getpid()));
        fs::create_directories(folder);
        // Each case's spools in a folder of its own.
        ::setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
        const std::string error = server.start();
        if (error == pg_test::missing_package) GTEST_SKIP() << error;
        ASSERT_EQ(error, "");
        ASSERT_EQ(server.create_database("lab"), "");
        ledger = server.url("lab");
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    std::string plan(const std::string& name, const std::string& rows) {
        const auto file = folder / name;
        std::ofstream(file) << "lot,packets,seeds\n" << rows;
        return file.string();
    }
    std::vector<std::string> run_args(const MachineProcess& machine, const std::string& plan_file,
                                      const std::string& name) {
        return {"run",       "--plan", plan_file, "--line", machine.line(),   "--ledger", ledger,
                "--machine", name,     "--speed", "40",     "--between-lots", "go"};
    }
    // Another seedhost command against the lab's ledger, waited for.
    Seedhost seedhost(std::vector<std::string> args) {
        Seedhost command(args);
        EXPECT_TRUE(wait_for_exit(command, seconds(60)));
        return command;
    }
    std::vector<std::string> rows(const std::string& query) { return server.rows("lab", query); }
    std::size_t packets_in_ledger() {
        const auto counted = rows("SELECT COUNT(*) FROM packets");
        return counted.empty() ? 0 : std::stoul(counted[0]);
    }
    // Waits (bounded) until `holds`.
    static bool wait_until(const std::function<bool()>& holds, seconds limit = seconds(120)) {
        const auto until = WallClock::now() + limit;
        while (!holds()) {
            if (WallClock::now() > until) return false;
            ::poll(nullptr, 0, 20);
        }
        return true;
    }
    // Every packet of the ledger in the order it holds them, each once, numbered 1... in its
    // run, with the seeds the machine gave out.
    void expect_every_packet_once_in_order(const std::vector<long>& taken_out) {
        const auto kept = rows("SELECT seq, seeds, packet_id FROM packets ORDER BY id");
        ASSERT_EQ(kept.size(), taken_out.size());
        std::set<std::string> ids;
        for (std::size_t i = 0; i < kept.size(); ++i) {
            SCOPED_TRACE("packet " + std::to_string(i + 1));
            std::istringstream fields(std::regex_replace(kept[i], std::regex("\\|"), " "));
            long seq = 0, seeds = 0;
            std::string id;
            fields >> seq >> seeds >> id;
            EXPECT_EQ(seq, static_cast<long>(i + 1));
            EXPECT_EQ(seeds, taken_out[i]);
            EXPECT_TRUE(ids.insert(id).second) << id;
        }
    }

    pg_test::Server server;
    fs::path folder;
    std::string ledger;
};

TEST_F(LabLedger, TwoMachinesAtOnceWriteOneLedgerAndEveryListingShowsBoth) {
    MachineProcess north, south;
    ASSERT_FALSE(north.line().empty());
    ASSERT_FALSE(south.line().empty());
    Seedhost on_north(run_args(north, plan("north.csv", "N-1,3,10\nN-2,2,10\n"), "North"));
    Seedhost on_south(run_args(south, plan("south.csv", "S-1,4,10\n"), "South"));
    ASSERT_TRUE(wait_for_exit(on_north, seconds(120)));
    ASSERT_TRUE(wait_for_exit(on_south, seconds(120)));
    ASSERT_EQ(on_north.exit_code(), 0) << on_north.out() << on_north.err();
    ASSERT_EQ(on_south.exit_code(), 0) << on_south.out() << on_south.err();

    Seedhost runs = seedhost({"runs", "--json", "--ledger", ledger});
    ASSERT_EQ(runs.exit_code(), 0) << runs.err();
    std::map<std::string, nlohmann::json> by_machine;
    std::istringstream lines(runs.out());
    for (std::string line; std::getline(lines, line);) {
        const auto run = nlohmann::json::parse(line);
        by_machine[run["machine"]] = run;
    }
    ASSERT_EQ(by_machine.size(), 2u) << runs.out();
    for (const char* name : {"North", "South"}) {
        EXPECT_EQ(by_machine[name]["outcome"], "complete") << name;
        EXPECT_EQ(by_machine[name]["pc"], this_host()) << name;
    }
    Seedhost packets = seedhost({"packets", "--csv", "--ledger", ledger});
    const std::string listed = packets.out();
    EXPECT_EQ(std::count(listed.begin(), listed.end(), '\n'), 1 + 5 + 4) << listed;
    for (const char* lot : {"N-1", "N-2", "S-1"})
        EXPECT_NE(listed.find("," + std::string(lot) + ","), std::string::npos) << lot;
    Seedhost lots = seedhost({"lots", "--ledger", ledger});
    EXPECT_EQ(std::count(lots.out().begin(), lots.out().end(), '\n'), 1 + 3) << lots.out();

    // What each machine gave out is what the ledger holds of its run.
    for (auto* machine : {&north, &south}) {
        const std::string name = machine == &north ? "North" : "South";
        const std::size_t planned = machine == &north ? 5 : 4;
        // Read once: a packet on its way from the end valve to the table is in neither.
        std::vector<long> taken;
        ASSERT_TRUE(wait_until([&] { return (taken = machine->packets()).size() >= planned; },
                               seconds(30)));
        std::vector<long> kept;
        for (const std::string& row :
             rows("SELECT p.seeds FROM packets p JOIN runs r ON r.id = p.run WHERE r.machine = '" +
                  name + "' ORDER BY p.id"))
            kept.push_back(std::stol(row));
        EXPECT_EQ(kept, taken) << name;
    }

    // The lab's page shows both PCs' runs.
    Seedhost serve(
        {"serve", "--ledger", ledger, "--line", "tcp:127.0.0.1:1", "--listen", "127.0.0.1:0"});
    std::smatch port;
    ASSERT_TRUE(wait_until(
        [&] {
            serve.running();
            return std::regex_search(serve.out(), port, std::regex("127\\.0\\.0\\.1:(\\d+)"));
        },
        seconds(30)))
        << serve.err();
    const auto history = nlohmann::json::parse(http_get(std::stoi(port[1]), "/api/runs"));
    std::set<std::string> machines;
    for (const auto& run : history) machines.insert(run["machine"].get<std::string>());
    EXPECT_EQ(machines, (std::set<std::string>{"North", "South"}));
    const auto history_lots = nlohmann::json::parse(http_get(std::stoi(port[1]), "/api/lots"));
    EXPECT_EQ(history_lots.size(), 3u) << history_lots.dump();
    serve.interrupt();
    EXPECT_TRUE(wait_for_exit(serve, seconds(10)));
}

TEST_F(LabLedger, TheSamePlanOnTwoPcsAtOnceCountsOnOneAndIsRefusedOnTheOtherBeforeItCounts) {
    MachineProcess north, south;
    const std::string both = plan("same.csv", "W-1,3,10\n");
    Seedhost on_north(run_args(north, both, "North"));
    Seedhost on_south(run_args(south, both, "South"));
    ASSERT_TRUE(wait_for_exit(on_north, seconds(120)));
    ASSERT_TRUE(wait_for_exit(on_south, seconds(120)));
    const bool north_counted = on_north.exit_code() == 0;
    Seedhost& counted = north_counted ? on_north : on_south;
    Seedhost& refused = north_counted ? on_south : on_north;
    MachineProcess& idle = north_counted ? south : north;
    ASSERT_EQ(counted.exit_code(), 0) << counted.out() << counted.err();
    EXPECT_NE(refused.exit_code(), 0);
    EXPECT_NE(refused.err().find("packet id W-1-1-001 is already taken"), std::string::npos)
        << refused.err();
    // The refused machine never started: nothing came out of it.
    EXPECT_TRUE(idle.packets().empty());
    EXPECT_EQ(rows("SELECT COUNT(*) FROM runs"), std::vector<std::string>{"1"});
    EXPECT_EQ(packets_in_ledger(), 3u);
    EXPECT_TRUE(
        rows("SELECT packet_id FROM packets GROUP BY packet_id HAVING COUNT(*) > 1").empty());
}

// The server stopped, or killed, while the machine counts: the run never stops, the packets
// wait on the PC and reach the ledger once the server is back.
class ServerAwayMidRun : public LabLedger, public ::testing::WithParamInterface<bool> {};

TEST_P(ServerAwayMidRun, TheRunCountsOnAndTheLedgerEndsWithEveryPacketOnceInOrder) {
    const bool kill = GetParam();
    constexpr std::size_t planned = 24;
    MachineProcess machine;
    Seedhost run(run_args(machine, plan("outage.csv", "O-1,24,10\n"), "North"));
    ASSERT_TRUE(wait_until([&] {
        run.running();
        return packets_in_ledger() >= 3 || !run.running();
    })) << run.out()
        << run.err();
    ASSERT_TRUE(run.running()) << run.out() << run.err();
    if (kill)
        server.kill_hard();
    else
        ASSERT_TRUE(server.stop());
    const std::size_t at_outage = machine.packets().size();
    // The server stays away while the machine gives out 8 more packets (at 8 times the wall
    // clock, over 30 s of the machine's counting) and seedhost keeps them.
    ASSERT_TRUE(wait_until([&] {
        return !run.running() || (machine.packets().size() >= at_outage + 8 &&
                                  run.err().find("[ledger away: ") != std::string::npos);
    })) << run.err();
    ASSERT_TRUE(run.running()) << "the run ended while the server was away: " << run.out()
                               << run.err();
    EXPECT_NE(run.err().find("cannot be reached"), std::string::npos) << run.err();
    ASSERT_TRUE(server.start_again());
    ASSERT_TRUE(wait_for_exit(run, seconds(120)));
    ASSERT_EQ(run.exit_code(), 0) << run.out() << run.err();
    EXPECT_NE(run.err().find("answers again"), std::string::npos) << run.err();
    std::vector<long> taken;
    ASSERT_TRUE(
        wait_until([&] { return (taken = machine.packets()).size() >= planned; }, seconds(30)));
    expect_every_packet_once_in_order(taken);
    EXPECT_EQ(rows("SELECT outcome FROM runs"), std::vector<std::string>{"complete"});
    EXPECT_TRUE(fs::is_empty(folder / "data" / "seedhost" / "spool"));
}

INSTANTIATE_TEST_SUITE_P(Lab, ServerAwayMidRun, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Killed" : "Stopped";
                         });

TEST_F(LabLedger, SeedhostKilledWithPacketsInItsSpoolHasThemDeliveredBySync) {
    MachineProcess machine;
    Seedhost run(run_args(machine, plan("killed.csv", "K-1,24,10\n"), "North"));
    ASSERT_TRUE(wait_until([&] {
        run.running();
        return packets_in_ledger() >= 3 || !run.running();
    })) << run.out()
        << run.err();
    ASSERT_TRUE(server.stop());
    std::smatch spool;
    ASSERT_TRUE(wait_until([&] {
        run.running();
        return std::regex_search(run.err(), spool, std::regex("kept in (\\S+) until"));
    })) << run.err();
    const std::string file = spool[1];
    auto spooled = [&] {
        auto db = host::open_sqlite_db(file);
        auto count = db->prepare("SELECT COUNT(*) FROM packets");
        count->step("count");
        return static_cast<std::size_t>(count->maybe_integer(0).value_or(0));
    };
    ASSERT_TRUE(wait_until([&] { return !run.running() || spooled() >= 3; })) << run.out();
    ASSERT_TRUE(run.running());
    run.kill();
    ASSERT_TRUE(wait_for_exit(run, seconds(10)));
    const std::size_t in_spool = spooled();
    ASSERT_TRUE(server.start_again());
    const std::size_t before = packets_in_ledger();

    Seedhost sync = seedhost({"ledger", "sync"});
    ASSERT_EQ(sync.exit_code(), 0) << sync.out() << sync.err();
    EXPECT_NE(sync.out().find(std::to_string(in_spool) + " packets of run 1 delivered"),
              std::string::npos)
        << sync.out();
    EXPECT_FALSE(fs::exists(file));
    // The last packet recorded may still be on its way out of the machine.
    std::vector<long> taken_out;
    ASSERT_TRUE(wait_until(
        [&] { return (taken_out = machine.packets()).size() >= before + in_spool; }, seconds(30)))
        << taken_out.size() << " taken out, " << before + in_spool << " recorded";
    expect_every_packet_once_in_order(std::vector<long>(
        taken_out.begin(), taken_out.begin() + static_cast<long>(before + in_spool)));
    Seedhost again = seedhost({"ledger", "sync"});
    EXPECT_NE(again.out().find("no spool to deliver"), std::string::npos) << again.out();
}

TEST_F(LabLedger, ACopyIntoTheServerAndBackKeepsIdsAndNamesTheNewRunNumbers) {
    const std::string file = (folder / "pc.sqlite").string();
    {
        host::Ledger pc(file);
        for (int n = 0; n < 2; ++n) {
            host::LedgerRun run;
            run.started = host::WallClock::now();
            run.machine = "North";
            const auto id = pc.begin_run(run);
            host::LedgerLot lot;
            lot.run = id;
            lot.position = 1;
            lot.lot = "C-" + std::to_string(n);
            const auto lot_id = pc.add_lot(lot);
            host::PacketRecord packet;
            packet.lot = lot.lot;
            packet.batch = packet.packet = 1;
            packet.seeds = packet.target = 10;
            packet.event = "full";
            packet.packet_id = lot.lot + "-1";
            pc.add_packet(id, lot_id, packet, 1);
        }
    }
    // The server's ledger has a run of its own first, so the copies get other numbers.
    {
        host::Ledger lab(ledger);
        host::LedgerRun run;
        run.started = host::WallClock::now();
        lab.begin_run(run);
    }
    Seedhost copy = seedhost({"ledger", "copy", "--from", file, "--to", ledger});
    ASSERT_EQ(copy.exit_code(), 0) << copy.err();
    EXPECT_NE(copy.out().find("run 1 -> run 2\nrun 2 -> run 3\n"), std::string::npos) << copy.out();
    EXPECT_EQ(
        rows("SELECT r.id, r.origin, p.packet_id FROM packets p JOIN runs r ON r.id = "
             "p.run ORDER BY r.id"),
        (std::vector<std::string>{"2|" + file + " run 1|C-0-1", "3|" + file + " run 2|C-1-1"}));
    // Copied again: nothing new. Copied back: the runs are those it came from.
    Seedhost twice = seedhost({"ledger", "copy", "--from", file, "--to", ledger});
    EXPECT_EQ(twice.exit_code(), 0) << twice.err();
    EXPECT_NE(twice.out().find("0 runs copied"), std::string::npos) << twice.out();
    EXPECT_NE(twice.out().find("2 were there already"), std::string::npos) << twice.out();
    EXPECT_EQ(rows("SELECT COUNT(*) FROM runs"), std::vector<std::string>{"3"});
    const std::string back = (folder / "back.sqlite").string();
    Seedhost out = seedhost({"ledger", "copy", "--from", ledger, "--to", back});
    ASSERT_EQ(out.exit_code(), 0) << out.err();
    EXPECT_NE(out.out().find("3 runs copied"), std::string::npos) << out.out();
    host::Ledger copied(back);
    EXPECT_TRUE(copied.packet_id_taken("C-0-1"));
    EXPECT_TRUE(copied.packet_id_taken("C-1-1"));
    Seedhost home = seedhost({"ledger", "copy", "--from", ledger, "--to", file});
    EXPECT_NE(home.out().find("1 runs copied"), std::string::npos) << home.out();
    // A password on the command line is refused and not repeated.
    Seedhost secret = seedhost({"runs", "--ledger", "postgresql://lab:hunter2@127.0.0.1/lab"});
    EXPECT_NE(secret.exit_code(), 0);
    EXPECT_NE(secret.err().find("PGPASSFILE"), std::string::npos) << secret.err();
    EXPECT_EQ(secret.err().find("hunter2"), std::string::npos) << secret.err();
}

}  // namespace
