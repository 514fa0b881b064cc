// seedhost brapi push against a BrAPI server of the tests' own (brapi_server.py, on the loopback)
// that checks every body against the official schema files and issues the DbIds itself: what
// the server holds afterwards is compared with the ledger, packet by packet.
#include <httplib.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "host/store/ledger.h"
#include "seedhost_on_line.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const std::string token = "s3cret-token-0a1b2c";

class BrapiServer {
  public:
    BrapiServer(const fs::path& dir, std::vector<std::string> args) {
        const fs::path port_file = dir / ("port-" + std::to_string(++servers_));
        std::vector<std::string> all = {SYSTEM_PYTHON3, BRAPI_SERVER,  "--schemas",
                                        BRAPI_SCHEMAS,  "--port-file", port_file.string(),
                                        "--token",      token};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& arg : all) argv.push_back(arg.data());
        argv.push_back(nullptr);
        EXPECT_EQ(posix_spawn(&pid_, SYSTEM_PYTHON3, nullptr, nullptr, argv.data(), environ), 0);
        for (int tries = 0; tries < 2000 && !fs::exists(port_file); ++tries) ::poll(nullptr, 0, 5);
        std::ifstream(port_file) >> port_;
        EXPECT_GT(port_, 0) << "the BrAPI server did not start (python3-yaml: tools/setup --tests)";
    }
    ~BrapiServer() {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/brapi/v2"; }
    // What the server holds, by its own GET.
    json stored(const std::string& endpoint) const {
        httplib::Client client("127.0.0.1", port_);
        const auto result =
            client.Get("/brapi/v2" + endpoint, {{"Authorization", "Bearer " + token}});
        EXPECT_TRUE(result && result->status == 200);
        return result ? json::parse(result->body)["result"]["data"] : json::array();
    }
    // The seed lots the server made for packets (those it was started with left out).
    json packet_lots() const {
        json lots = json::array();
        for (const auto& lot : stored("/seedlots"))
            if (lot["seedLotDbId"].get<std::string>().starts_with("sl")) lots.push_back(lot);
        return lots;
    }

  private:
    pid_t pid_ = 0;
    int port_ = 0;
    static inline int servers_ = 0;
};

class BrapiPush : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("seedhost-push-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        ledger_path = (dir / "ledger.sqlite").string();
        std::ofstream(dir / "token") << token << "\n";
        host::Ledger ledger(ledger_path);
        // Run 1: three packets, one cut short with seeds in it, and a dump (no packet).
        add_run(ledger, "Ana", "W-2026-014", "src-14",
                {{1, 50, "full"}, {2, 34, "stopped"}, {3, 12, "dump"}, {4, 50, "full"}});
        add_run(ledger, "Bo", "W-2026-015", "src-15", {{1, 25, "full"}, {2, 25, "full"}});
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }

    struct Counted {
        int packet;
        long seeds;
        std::string event;
    };
    static void add_run(host::Ledger& ledger, const std::string& operator_name,
                        const std::string& lot_id, const std::string& source,
                        const std::vector<Counted>& counted) {
        host::LedgerRun run;
        run.started = host::WallClock::now();
        run.operator_name = operator_name;
        const auto run_id = ledger.begin_run(run);
        host::LedgerLot lot;
        lot.run = run_id;
        lot.position = 1;
        lot.lot = lot_id;
        const auto lot_row = ledger.add_lot(lot);
        for (const Counted& c : counted) {
            host::PacketRecord record{
                run.started,
                lot_id,
                1,
                c.packet,
                c.seeds,
                50,
                c.event,
                c.event == "dump" ? "" : lot_id + "-" + std::to_string(c.packet),
                {{"seedLotDbId", source},
                 {"storage_location", "Cold room 2"},
                 {"germplasm", "Kanzler"}}};
            ledger.add_packet(run_id, lot_row, record);
        }
    }

    Seedhost push(const BrapiServer& server, const std::vector<std::string>& which) {
        std::vector<std::string> args = {
            "brapi",    "push",      "--server",     server.url(),
            "--ledger", ledger_path, "--token-file", (dir / "token").string()};
        args.insert(args.end(), which.begin(), which.end());
        Seedhost command(args);
        EXPECT_TRUE(wait_for_exit(command, std::chrono::seconds(30)));
        EXPECT_EQ(command.out().find(token), std::string::npos);
        EXPECT_EQ(command.err().find(token), std::string::npos);
        return command;
    }

    // The counted packets of the ledger, by packet id, with the DbIds it keeps for `server`.
    std::map<std::string, std::pair<host::LedgerPacket, host::BrapiPush>> ledger_view(
        const BrapiServer& server) {
        host::Ledger ledger(ledger_path);
        std::map<std::int64_t, host::BrapiPush> pushes;
        for (const auto& pushed : ledger.brapi_pushes(server.url())) pushes[pushed.packet] = pushed;
        std::map<std::string, std::pair<host::LedgerPacket, host::BrapiPush>> view;
        for (const auto& packet : ledger.packets())
            if (!packet.record.packet_id.empty())
                view[packet.record.packet_id] = {packet, pushes[packet.id]};
        return view;
    }

    // The server's seed lots and transactions are the ledger's packets, linked by DbIds the
    // server issued, and the ledger keeps those DbIds.
    void expect_server_matches_ledger(const BrapiServer& server, std::size_t packets) {
        const json lots = server.packet_lots();
        const json transactions = server.stored("/seedlots/transactions");
        ASSERT_EQ(lots.size(), packets);
        ASSERT_EQ(transactions.size(), packets);
        const auto view = ledger_view(server);
        std::map<std::string, json> lot_by_db_id;
        for (const auto& lot : lots) {
            const std::string name = lot["seedLotName"];
            ASSERT_TRUE(view.contains(name)) << name;
            const auto& [packet, pushed] = view.at(name);
            EXPECT_EQ(lot["seedLotDbId"], pushed.seed_lot_db_id) << name;
            EXPECT_EQ(lot["amount"], packet.record.seeds) << name;
            EXPECT_EQ(lot["storageLocation"], "Cold room 2");
            EXPECT_FALSE(lot["additionalInfo"].contains("storage_location"));
            lot_by_db_id[lot["seedLotDbId"]] = lot;
        }
        std::set<std::string> issued;
        for (const auto& lot : server.stored("/seedlots")) issued.insert(lot["seedLotDbId"]);
        for (const auto& transaction : transactions) {
            ASSERT_TRUE(issued.contains(transaction["fromSeedLotDbId"])) << transaction;
            ASSERT_TRUE(lot_by_db_id.contains(transaction["toSeedLotDbId"])) << transaction;
            const json& into = lot_by_db_id[transaction["toSeedLotDbId"]];
            const auto& [packet, pushed] = view.at(into["seedLotName"]);
            EXPECT_EQ(transaction["fromSeedLotDbId"],
                      packet.record.lot == "W-2026-014" ? "src-14" : "src-15");
            EXPECT_EQ(transaction["amount"], packet.record.seeds);
            EXPECT_EQ(transaction["transactionDbId"], pushed.transaction_db_id);
            EXPECT_EQ(transaction["additionalInfo"]["operator"],
                      packet.record.lot == "W-2026-014" ? "Ana" : "Bo");
        }
    }

    fs::path dir;
    std::string ledger_path;
};

TEST_F(BrapiPush, TwoRunsLinkOnTheServerAndASecondPushPostsNothing) {
    BrapiServer server(dir, {"--source-lot", "src-14", "--source-lot", "src-15"});
    for (const char* run : {"1", "2"}) {
        const Seedhost pushed = push(server, {"--run", run});
        EXPECT_EQ(pushed.exit_code(), 0) << pushed.err();
    }
    expect_server_matches_ledger(server, 5);
    // Again, by run and by lot: nothing new goes to the server.
    for (const std::vector<std::string>& which :
         {std::vector<std::string>{"--run", "1"}, {"--run", "2"}, {"--lot", "W-2026-015"}}) {
        const Seedhost again = push(server, which);
        EXPECT_EQ(again.exit_code(), 0) << again.err();
        EXPECT_NE(again.err().find("nothing to post"), std::string::npos) << again.err();
        EXPECT_EQ(again.out(), "");
    }
    expect_server_matches_ledger(server, 5);
    // The token went to the server only: not into the ledger.
    std::ifstream in(ledger_path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    EXPECT_EQ(bytes.str().find(token), std::string::npos);
}

TEST_F(BrapiPush, AServerThatFailsMidwayLeavesTheLedgerSayingWhatWasPosted) {
    // Its second POST (run 1's transactions) fails.
    BrapiServer server(dir,
                       {"--source-lot", "src-14", "--source-lot", "src-15", "--fail-post", "2"});
    const Seedhost failed = push(server, {"--run", "1"});
    EXPECT_EQ(failed.exit_code(), 1);
    EXPECT_NE(failed.err().find("the database is in maintenance"), std::string::npos)
        << failed.err();
    std::size_t lots = 0, transactions = 0;
    for (const auto& [id, entry] : ledger_view(server)) {
        lots += !entry.second.seed_lot_db_id.empty();
        transactions += !entry.second.transaction_db_id.empty();
    }
    EXPECT_EQ(lots, 3u);
    EXPECT_EQ(transactions, 0u);
    EXPECT_EQ(server.packet_lots().size(), 3u);
    // Pushed again, the seed lots are not posted twice: only the transactions follow.
    for (const char* run : {"1", "2"}) {
        const Seedhost pushed = push(server, {"--run", run});
        EXPECT_EQ(pushed.exit_code(), 0) << pushed.err();
    }
    expect_server_matches_ledger(server, 5);
}

// The token goes over plain http only to this computer: a name that only begins like the
// loopback's is another computer's, and a user in the URL would hide which one it names. Each
// is refused before a connection is tried (an address that stays on this computer first, so
// that a push that would go out stops the test there).
TEST_F(BrapiPush, TheTokenNeverCrossesTheNetworkInTheClear) {
    for (const char* server :
         {"http://0.0.0.0:9/brapi/v2", "http://[::]:9/brapi/v2",
          "http://127.0.0.1.example.org/brapi/v2", "http://localhost.example.org:8080/brapi/v2",
          "http://127.0.0.1@example.org/brapi/v2"}) {
        Seedhost refused({"brapi", "push", "--server", server, "--ledger", ledger_path,
                          "--token-file", (dir / "token").string(), "--run", "1"});
        ASSERT_TRUE(wait_for_exit(refused, std::chrono::seconds(30)));
        ASSERT_EQ(refused.exit_code(), 2) << server << ": " << refused.err();
        ASSERT_TRUE(refused.err().find("in the clear") != std::string::npos ||
                    refused.err().find("without a user") != std::string::npos)
            << server << ": " << refused.err();
    }
}

TEST_F(BrapiPush, RefusalsComeWithTheServersWordsOrBeforeAnythingIsPosted) {
    // A server that does not know the source lot refuses the transactions.
    BrapiServer server(dir, {});
    const Seedhost refused = push(server, {"--run", "1"});
    EXPECT_EQ(refused.exit_code(), 1);
    EXPECT_NE(refused.err().find("no seed lot src-14 on this server"), std::string::npos)
        << refused.err();
    EXPECT_EQ(server.stored("/seedlots/transactions").size(), 0u);
    // A plan without the source lot's DbId: nothing posted at all.
    {
        host::Ledger ledger(ledger_path);
        host::LedgerRun run;
        run.started = host::WallClock::now();
        const auto run_id = ledger.begin_run(run);
        host::LedgerLot lot;
        lot.run = run_id;
        lot.position = 1;
        lot.lot = "X-1";
        const auto lot_row = ledger.add_lot(lot);
        ledger.add_packet(run_id, lot_row, {run.started, "X-1", 1, 1, 5, 5, "full", "X-1-1", {}});
    }
    const auto before = server.packet_lots().size();
    const Seedhost no_source = push(server, {"--run", "3"});
    EXPECT_EQ(no_source.exit_code(), 2);
    EXPECT_NE(no_source.err().find("seedLotDbId"), std::string::npos) << no_source.err();
    EXPECT_EQ(server.packet_lots().size(), before);
    // Without the token the server says so.
    Seedhost no_token(
        {"brapi", "push", "--server", server.url(), "--ledger", ledger_path, "--run", "2"});
    ASSERT_TRUE(wait_for_exit(no_token, std::chrono::seconds(30)));
    EXPECT_EQ(no_token.exit_code(), 1);
    EXPECT_NE(no_token.err().find("a bearer token is required"), std::string::npos);
}

}  // namespace
