// seedhost, the program, on the other end of a real line: a pseudo-terminal or TCP on the
// loopback, with the controller running on its simulated machine in this test. The machine is
// paced to the wall clock (seedhost's time-outs are wall-clock time-outs), and seedhost runs as
// a process of its own, as a lab would start it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/driver_loop.h"
#include "app/pacing.h"
#include "app/serial_endpoint.h"
#include "app/session.h"
#include "sim/machine.h"
#include "support/controller_on_line.h"
#include "support/totalize_route.h"

extern char** environ;

namespace {

using namespace std::string_literals;
using WallClock = std::chrono::steady_clock;

const std::string crops_file = "WHEAT \r\n250\r\n3\r\n4\r\n";

// seedhost started with `args`, its output gathered as it comes.
class Seedhost {
  public:
    explicit Seedhost(const std::vector<std::string>& args) {
        int out[2], err[2];
        EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        std::vector<std::string> all = {SEEDHOST_PROGRAM};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& arg : all) argv.push_back(arg.data());
        argv.push_back(nullptr);
        started_ = WallClock::now();
        EXPECT_EQ(posix_spawn(&pid_, SEEDHOST_PROGRAM, &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        ::close(err[1]);
        out_ = out[0];
        err_ = err[0];
        fcntl(out_, F_SETFL, O_NONBLOCK);
        fcntl(err_, F_SETFL, O_NONBLOCK);
    }
    ~Seedhost() {
        if (running()) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(out_);
        ::close(err_);
    }

    bool running() {
        collect();
        if (exited_) return false;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            exited_ = true;
            took_ = WallClock::now() - started_;
            code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            collect();
        }
        return !exited_;
    }
    void interrupt() { ::kill(pid_, SIGINT); }
    int exit_code() const { return code_; }
    std::chrono::duration<double> took() const { return took_; }
    const std::string& out() const { return out_text_; }
    const std::string& err() const { return err_text_; }

  private:
    void collect() {
        char chunk[4096];
        for (auto [fd, text] : {std::pair{out_, &out_text_}, std::pair{err_, &err_text_}}) {
            ssize_t got;
            while ((got = ::read(fd, chunk, sizeof chunk)) > 0)
                text->append(chunk, static_cast<std::size_t>(got));
        }
    }

    pid_t pid_ = -1;
    int out_ = -1, err_ = -1;
    bool exited_ = false;
    int code_ = -1;
    WallClock::time_point started_;
    std::chrono::duration<double> took_{};
    std::string out_text_, err_text_;
};

// Waits for seedhost to end, running `each` meanwhile; false if it has not ended in `limit`.
bool wait_for_exit(
    Seedhost& seedhost, std::chrono::seconds limit,
    const std::function<void()>& each = [] { ::poll(nullptr, 0, 5); }) {
    const auto until = WallClock::now() + limit;
    while (seedhost.running()) {
        if (WallClock::now() > until) return false;
        each();
    }
    return true;
}

// Fast while the test walks the machine to where seedhost takes over, then realtime (seedhost's
// time-outs are on the wall clock) at `speed` times the wall clock.
class TestPacing final : public app::Pacing {
  public:
    void go_live(sim::Nanos now, double speed) {
        realtime_ = std::make_unique<app::RealtimePacing>(speed);
        realtime_->start(now);
    }
    sim::Nanos turn_end(sim::Nanos now) override {
        return realtime_ ? realtime_->turn_end(now) : fast_.turn_end(now);
    }
    sim::Nanos chunk() const override { return realtime_ ? realtime_->chunk() : fast_.chunk(); }
    bool keep_running() override { return realtime_ ? realtime_->keep_running() : true; }
    void note_turn(bool busy) override {
        if (realtime_) realtime_->note_turn(busy);
    }
    void wait(sim::Nanos now, sim::Nanos wake_at, std::vector<pollfd>& fds,
              const sigset_t* mask) override {
        if (realtime_) realtime_->wait(now, wake_at, fds, mask);
    }

  private:
    app::FastPacing fast_{sim::ms};
    std::unique_ptr<app::RealtimePacing> realtime_;
};

// The controller with its line open; the test walks it to a screen in fast time, then paces
// it to the wall clock while seedhost runs.
class MachineOnTheLine : public ::testing::TestWithParam<Transport>, protected ControllerOnLine {
  protected:
    void SetUp() override {
        data_dir = std::filesystem::temp_directory_path() /
                   ("seedhost-line-" + std::to_string(::getpid()));
        std::filesystem::create_directories(data_dir);
        std::ofstream(data_dir / "crops", std::ios::binary) << crops_file;
        std::string error;
        open_line(data_dir, GetParam(), pacing, error);
        ASSERT_TRUE(line) << error;
    }
    void TearDown() override {
        close_line();
        std::error_code ignored;
        std::filesystem::remove_all(data_dir, ignored);
    }

    std::string line_name() const {
        return GetParam() == Transport::pty ? line->slave_path()
                                            : "tcp:127.0.0.1:" + std::to_string(line->tcp_port());
    }
    sim::Machine& machine() { return session->machine(); }
    std::string row(int n) const { return session->machine().display.row_trimmed(n); }
    void press(char key) { machine().keypad.press(sim::KeypadQueue::key_number(key)); }

    bool drive_until(const std::function<bool()>& holds, sim::Nanos limit) {
        return loop->run_for(limit, holds);
    }

    // seedhost with `args`, the machine paced to the wall clock `speed` times as fast until it
    // ends; `each` runs after every turn (the test's hands on the machine).
    Seedhost run_seedhost(const std::vector<std::string>& args, int expected_exit, double speed = 1,
                          const std::function<void()>& each = {},
                          std::chrono::seconds limit = std::chrono::seconds(20)) {
        pacing.go_live(session->now(), speed);
        Seedhost seedhost(args);
        EXPECT_TRUE(wait_for_exit(seedhost, limit, [&] {
            loop->turn();
            if (each) each();
            loop->wait();
        }));
        EXPECT_EQ(seedhost.exit_code(), expected_exit)
            << "stdout: " << seedhost.out() << "\nstderr: " << seedhost.err();
        return seedhost;
    }

    std::filesystem::path data_dir;
    TestPacing pacing;
};

// On the totalize screen with 1234 seeds counted.
class SeedhostOnTheLine : public MachineOnTheLine {
  protected:
    void SetUp() override {
        MachineOnTheLine::SetUp();
        ASSERT_NO_FATAL_FAILURE(reach_totalize_screen());
        ASSERT_NO_FATAL_FAILURE(count_seeds(1234));
    }

    void reach_totalize_screen() {
        for (const RouteStep& step : totalize_route) {
            ASSERT_TRUE(drive_until([&] { return row(step.row) == step.shows; }, 5 * sim::sec))
                << row(step.row);
            press(step.key);
        }
        ASSERT_TRUE(drive_until([&] { return row(1) == "count:   0"; }, 5 * sim::sec));
    }

    void count_seeds(long seeds) {
        ASSERT_TRUE(machine().seeds.set("seed_rate", 2.0));
        machine().seeds.load(seeds);
        press('1');
        const std::string shown = "count:   " + std::to_string(seeds);
        ASSERT_TRUE(drive_until([&] { return row(1) == shown; }, 120 * sim::sec)) << row(1);
        drive_until([] { return false; }, 300 * sim::ms);
    }
};

TEST_P(SeedhostOnTheLine, QueryPrintsTheCountOfTheTotalizeScreen) {
    Seedhost plain = run_seedhost({"query", "--line", line_name()}, 0);
    EXPECT_EQ(plain.out(), "count 1234\n");
    Seedhost json = run_seedhost({"query", "--json", "--line", line_name()}, 0);
    EXPECT_EQ(json.out(), "{\"steps\":[],\"count\":1234}\n");
}

TEST_P(SeedhostOnTheLine, ClearZeroesTheCountAndSaysSo) {
    Seedhost clear = run_seedhost({"clear", "--line", line_name()}, 0);
    EXPECT_EQ(clear.out(), "count cleared: was 1234, now 0\n");
    EXPECT_EQ(row(1), "count:   0");
    EXPECT_NE(session->machine().console.text().find("data has been clean !\n"), std::string::npos);
}

TEST_P(SeedhostOnTheLine, WatchLogsEachQueryAsCsv) {
    const auto csv = data_dir / "watch.csv";
    Seedhost watch = run_seedhost({"watch", "--line", line_name(), "--interval", "0.2", "--count",
                                   "3", "--out", csv.string()},
                                  0);
    std::ifstream in(csv);
    std::string header, row_text;
    std::getline(in, header);
    EXPECT_EQ(header, "time,steps,count");
    int rows = 0;
    while (std::getline(in, row_text)) {
        ++rows;
        EXPECT_TRUE(row_text.ends_with(",,1234")) << row_text;
    }
    EXPECT_EQ(rows, 3);
    EXPECT_EQ(watch.out().substr(0, header.size()), header);
}

// A one-packet program of 20 seeds run to the end of its lot: the rest dumped, the clean-out
// menu waits for the next lot and answers the query with the lot's steps and the seeds dumped.
class SeedhostAtTheCleanOutMenu : public MachineOnTheLine {
  protected:
    void SetUp() override {
        MachineOnTheLine::SetUp();
        std::string programs = "\r\n0 1 20";
        for (int i = 0; i < 58; ++i) programs += " 0";
        programs += "  50 16 1\r\n";  // high speed 50, low 16, clean-out procedure 1
        for (int slot = 1; slot < 50; ++slot) {
            programs += "-1";
            for (int i = 0; i < 60; ++i) programs += " 0";
            programs += "  0 0 1\r\n";
        }
        programs += "0";
        std::ofstream(data_dir / "programs", std::ios::binary) << programs;
        machine().person.set_active(true);
        const std::pair<std::string, char> route[] = {
            {"    2.Independent Mode", '2'},
            {"5-Other. E-Exit", '4'},
            {"3-Startup screen", '1'},
            {"2 - edit gate or sensitivity settings", '1'},
        };
        for (const auto& [shows, key] : route) {
            ASSERT_TRUE(
                drive_until([&] { return row(3) == shows || row(4) == shows; }, 5 * sim::sec))
                << shows << " / " << row(3) << " / " << row(4);
            press(key);
        }
        ASSERT_TRUE(drive_until([&] { return row(4) == "1-Faster. 2-Slower. 3-More options"; },
                                5 * sim::sec));
        machine().seeds.load(100);
        ASSERT_TRUE(drive_until([&] { return row(4) == "5-Adjust count on next lot. 6-Output"; },
                                120 * sim::sec))
            << row(1) << " / " << row(2) << " / " << row(3) << " / " << row(4);
    }
};

TEST_P(SeedhostAtTheCleanOutMenu, QueryPrintsTheStepsOfTheLotAndTheSeedsDumped) {
    const long packet = machine().seeds.packets().at(0);
    const long dumped = 100 - packet;
    Seedhost query = run_seedhost({"query", "--line", line_name()}, 0);
    EXPECT_EQ(query.out(),
              "last lot: 1 packet of 20; " + std::to_string(dumped) + " seeds dumped\n");
    Seedhost json = run_seedhost({"query", "--json", "--line", line_name()}, 0);
    EXPECT_EQ(json.out(), "{\"steps\":[{\"packets\":1,\"seeds\":20}],\"count\":" +
                              std::to_string(dumped) + "}\n");
    // The clean-out menu does not clear its count: clear says so.
    Seedhost clear = run_seedhost({"clear", "--line", line_name()}, 1);
    EXPECT_EQ(clear.err(), "seedhost: the machine kept its count (" + std::to_string(dumped) +
                               "): only the totalize screen clears it\n");
}

INSTANTIATE_TEST_SUITE_P(Line, SeedhostAtTheCleanOutMenu,
                         ::testing::Values(Transport::pty, Transport::tcp), transport_name);

INSTANTIATE_TEST_SUITE_P(Line, SeedhostOnTheLine, ::testing::Values(Transport::pty, Transport::tcp),
                         transport_name);

// Two seed lots in remote mode, from the plan file to the record.
class RemoteRun : public MachineOnTheLine {
  protected:
    void SetUp() override {
        MachineOnTheLine::SetUp();
        // The seeds take 0.1 s from the sensor to the valve, so that a packet's last seed is in
        // it when the valve closes 120 ms after the count.
        ASSERT_TRUE(machine().seeds.set("fall_time", 0.1));
        ASSERT_TRUE(drive_until([&] { return row(3) == mode_menu_row; }, 5 * sim::sec));
        press('1');
        ASSERT_TRUE(drive_until([&] { return row(3) == " Exit: Press E"; }, 5 * sim::sec));
        machine().seeds.load(1000);
        // The simulated operator takes each packet out.
        machine().person.set_active(true);
        // Each lot goes to the machine in a frame of its own, the second slower than the
        // machine would run its 25-seed packets.
        std::ofstream(data_dir / "plan.csv") << "lot,packets,seeds,seed_type,germplasm,speed\n"
                                                "W-2026-014,3,10,WHEAT,G-7,\n"
                                                "W-2026-015,2,25,WHEAT,G-9,20\n";
    }

    // The handshake at the wall clock's pace: the machine gives the PC's ACK half a second,
    // and a loaded host could let a faster machine run past it before the line is serviced.
    // Once connected, the run goes at `speed`.
    void speed_up_once_connected(double speed) {
        if (!sped_up && (row(2) == "    Wait to Start... !" || row(1).starts_with("Count"))) {
            pacing.go_live(session->now(), speed);
            sped_up = true;
        }
    }

    static constexpr const char* mode_menu_row = "    2.Independent Mode";
    bool sped_up = false;
};

// The rows of a CSV file, each split at its commas (the test's lots hold none).
std::vector<std::vector<std::string>> csv_rows(const std::filesystem::path& file) {
    std::vector<std::vector<std::string>> rows;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> fields(1);
        for (char c : line) {
            if (c == ',')
                fields.emplace_back();
            else
                fields.back().push_back(c);
        }
        rows.push_back(fields);
    }
    return rows;
}

TEST_P(RemoteRun, TwoLotsFromAPlanFileToTheRecordAndBackToTheModeMenu) {
    const auto csv = data_dir / "run.csv";
    const auto json = data_dir / "run.jsonl";
    const auto ledger = data_dir / "ledger.sqlite";
    Seedhost run = run_seedhost(
        {"run", "--line", line_name(), "--plan", (data_dir / "plan.csv").string(), "--speed", "40",
         "--out", csv.string(), "--json", json.string(), "--ledger", ledger.string(), "--operator",
         "Ana"},
        0, 1, [&] { speed_up_once_connected(8); }, std::chrono::seconds(60));

    const auto rows = csv_rows(csv);
    ASSERT_EQ(rows.size(), 1u + 5) << run.out();
    EXPECT_EQ(rows[0], (std::vector<std::string>{"time", "lot", "batch", "packet", "seeds",
                                                 "target", "event", "germplasm"}));
    const std::vector<std::vector<std::string>> expected = {
        {"W-2026-014", "1", "1", "10", "10", "full", "G-7"},
        {"W-2026-014", "1", "2", "10", "10", "full", "G-7"},
        {"W-2026-014", "1", "3", "10", "10", "full", "G-7"},
        {"W-2026-015", "2", "1", "25", "25", "full", "G-9"},
        {"W-2026-015", "2", "2", "25", "25", "full", "G-9"}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("row " + std::to_string(i + 2));
        ASSERT_EQ(rows[i + 1].size(), 8u);
        EXPECT_EQ(std::vector<std::string>(rows[i + 1].begin() + 1, rows[i + 1].end()),
                  expected[i]);
        EXPECT_EQ(rows[i + 1][0].size(), 25u) << "an ISO 8601 time: " << rows[i + 1][0];
    }
    // What the machine counted is what the operator took out (the last packet is still in the
    // end valve).
    EXPECT_EQ(machine().seeds.packets(), (std::vector<long>{10, 10, 10, 25}));
    EXPECT_EQ(machine().seeds.in_end_valve(), 25);

    std::ifstream json_in(json);
    std::string first_json;
    std::getline(json_in, first_json);
    EXPECT_TRUE(first_json.starts_with("{\"time\":\"")) << first_json;
    EXPECT_NE(first_json.find("\"lot\":\"W-2026-014\",\"batch\":1,\"packet\":1,\"seeds\":10,"
                              "\"target\":10,\"event\":\"full\",\"germplasm\":\"G-7\"}"),
              std::string::npos)
        << first_json;

    // The ledger holds the same packets, the run complete, each lot done.
    Seedhost listed({"packets", "--csv", "--ledger", ledger.string()});
    ASSERT_TRUE(wait_for_exit(listed, std::chrono::seconds(10)));
    std::ifstream record(csv, std::ios::binary);
    EXPECT_EQ(listed.out(), std::string(std::istreambuf_iterator<char>(record), {}));
    Seedhost runs({"runs", "--json", "--ledger", ledger.string()});
    ASSERT_TRUE(wait_for_exit(runs, std::chrono::seconds(10)));
    EXPECT_NE(runs.out().find("\"outcome\":\"complete\""), std::string::npos) << runs.out();
    EXPECT_NE(runs.out().find("\"operator\":\"Ana\""), std::string::npos) << runs.out();
    Seedhost lots({"lots", "--csv", "--ledger", ledger.string()});
    ASSERT_TRUE(wait_for_exit(lots, std::chrono::seconds(10)));
    EXPECT_EQ(lots.out(),
              "run,lot,position,state,packets,seeds,seed_type\n"
              "1,W-2026-014,1,done,3,30,WHEAT\n"
              "1,W-2026-015,2,done,2,50,WHEAT\n");

    // The summary: per lot, its packets and seeds, and the whole run.
    auto summary_line = [&](const std::string& lot) {
        const auto at = run.out().find("\n" + lot + " ");
        return at == std::string::npos
                   ? std::string()
                   : run.out().substr(at + 1, run.out().find('\n', at + 1) - at - 1);
    };
    auto words = [](const std::string& line) {
        std::vector<std::string> out;
        std::istringstream in(line);
        for (std::string word; in >> word;) out.push_back(word);
        return out;
    };
    const auto first_lot = words(summary_line("W-2026-014"));
    ASSERT_GE(first_lot.size(), 4u) << run.out();
    EXPECT_EQ(first_lot[1], "3");
    EXPECT_EQ(first_lot[2], "30");
    EXPECT_EQ(first_lot[3], "30");
    const auto second_lot = words(summary_line("W-2026-015"));
    ASSERT_GE(second_lot.size(), 4u) << run.out();
    EXPECT_EQ(second_lot[1], "2");
    EXPECT_EQ(second_lot[2], "50");
    const auto all = words(summary_line("all"));
    ASSERT_GE(all.size(), 4u) << run.out();
    EXPECT_EQ(all[2], "5");
    EXPECT_EQ(all[3], "80");

    // Disconnect: the machine is back at the mode menu.
    EXPECT_TRUE(drive_until([&] { return row(3) == mode_menu_row; }, 5 * sim::sec)) << row(3);
}

TEST_P(RemoteRun, CtrlCSendsStopThenDisconnectAndKeepsWhatWasRecorded) {
    const auto csv = data_dir / "run.csv";
    bool interrupted = false;
    Seedhost* running = nullptr;
    // Ctrl-C once the first packet is on record.
    auto interrupt_after_first_packet = [&] {
        if (!interrupted && running && csv_rows(csv).size() >= 2) {
            running->interrupt();
            interrupted = true;
        }
    };
    pacing.go_live(session->now(), 1);
    Seedhost run({"run", "--line", line_name(), "--plan", (data_dir / "plan.csv").string(), "--out",
                  csv.string()});
    running = &run;
    ASSERT_TRUE(wait_for_exit(run, std::chrono::seconds(60), [&] {
        loop->turn();
        speed_up_once_connected(8);
        interrupt_after_first_packet();
        loop->wait();
    }));
    EXPECT_EQ(run.exit_code(), 1) << run.out() << run.err();
    EXPECT_NE(run.out().find("stopping: Stop, then Disconnect"), std::string::npos) << run.out();
    const auto rows = csv_rows(csv);
    ASSERT_GE(rows.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(rows[1].begin() + 1, rows[1].end()),
              (std::vector<std::string>{"W-2026-014", "1", "1", "10", "10", "full", "G-7"}));
    // The packet in the valve when the feed stopped, if seeds had been counted into it.
    for (std::size_t i = 2; i < rows.size(); ++i)
        EXPECT_TRUE(rows[i].at(6) == "full" || (i + 1 == rows.size() && rows[i].at(6) == "stopped"))
            << rows[i].at(6);
    EXPECT_NE(run.out().find("W-2026-014"), std::string::npos) << "the summary of what was kept";
    EXPECT_EQ(run.err(), "");
    EXPECT_TRUE(drive_until([&] { return row(3) == mode_menu_row; }, 5 * sim::sec)) << row(3);
    EXPECT_FALSE(machine().card.motor_on());
}

TEST_P(RemoteRun, ASecondSeedhostOnTheLineIsTurnedAwayAndTheRunGoesOnUntouched) {
    const auto csv = data_dir / "run.csv";
    std::unique_ptr<Seedhost> second;
    auto start_second_once_counting = [&] {
        if (!second && csv_rows(csv).size() >= 2)
            second = std::make_unique<Seedhost>(
                std::vector<std::string>{"send", "Stop", "--line", line_name(), "--timeout", "2"});
    };
    Seedhost run = run_seedhost(
        {"run", "--line", line_name(), "--plan", (data_dir / "plan.csv").string(), "--out",
         csv.string(), "--no-ledger"},
        0, 1,
        [&] {
            speed_up_once_connected(8);
            start_second_once_counting();
        },
        std::chrono::seconds(60));
    ASSERT_TRUE(second);
    ASSERT_TRUE(wait_for_exit(*second, std::chrono::seconds(10)));
    EXPECT_EQ(second->exit_code(), 3);
    if (GetParam() == Transport::pty)
        EXPECT_TRUE(
            second->err().starts_with("seedhost: " + line_name() + " is in use by seedhost, pid "))
            << second->err();
    else
        EXPECT_NE(second->err().find("another PC is connected to the machine"), std::string::npos)
            << second->err();
    // Every packet as the machine counted it, none taken by the second.
    const auto rows = csv_rows(csv);
    ASSERT_EQ(rows.size(), 1u + 5) << run.out() << run.err();
    for (std::size_t i = 1; i < rows.size(); ++i)
        EXPECT_EQ(rows[i].at(4), i <= 3 ? "10" : "25") << "row " << i;
    EXPECT_EQ(machine().seeds.packets(), (std::vector<long>{10, 10, 10, 25}));
}

TEST_P(RemoteRun, SendWithItsOwnHandshakeShowsTheAnswer) {
    Seedhost zero = run_seedhost({"send", "Zero", "--line", line_name()}, 0);
    EXPECT_EQ(zero.out(), "count 0 in packet 0\n");
    EXPECT_EQ(row(2), "    Wait to Start... !");
    // The machine is connected now: the next command goes without a handshake.
    Seedhost disconnect =
        run_seedhost({"send", "Disconnect", "--no-handshake", "--line", line_name()}, 0);
    EXPECT_EQ(disconnect.out(), "status \"Disconnect\"\ndisconnected\n");
    EXPECT_TRUE(drive_until([&] { return row(3) == mode_menu_row; }, 5 * sim::sec)) << row(3);
}

INSTANTIATE_TEST_SUITE_P(Line, RemoteRun, ::testing::Values(Transport::pty, Transport::tcp),
                         transport_name);

// A line on which nothing ever answers: a pty whose other end only listens.
class SilentLine : public ::testing::Test {
  protected:
    void SetUp() override {
        char name[128];
        int slave = -1;
        ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
        ::close(slave);
        path = name;
        fcntl(master, F_SETFL, O_NONBLOCK);
    }
    void TearDown() override { ::close(master); }
    std::string heard() {
        std::string text;
        char chunk[256];
        ssize_t got;
        while ((got = ::read(master, chunk, sizeof chunk)) > 0)
            text.append(chunk, static_cast<std::size_t>(got));
        return text;
    }

    int master = -1;
    std::string path;
};

TEST_F(SilentLine, NoAnswerToEnqGivesExit3WithinTheTimeOut) {
    Seedhost run({"run", "--batches", "2x10", "--line", path, "--timeout", "0.5"});
    ASSERT_TRUE(wait_for_exit(run, std::chrono::seconds(10)));
    EXPECT_EQ(run.exit_code(), 3);
    EXPECT_EQ(run.err(), "seedhost: no answer to ENQ within 500 ms on " + path +
                             ": is the machine in remote mode?\n");
    EXPECT_LT(run.took().count(), 0.5 + 1.5) << "the time-out, and the program's start";
    EXPECT_EQ(heard(), "\x03\x05") << "ETX first, then ENQ";
}

TEST_F(SilentLine, NoAnswerToTheQueryGivesExit3) {
    Seedhost query({"query", "--line", path, "--timeout", "0.3"});
    ASSERT_TRUE(wait_for_exit(query, std::chrono::seconds(10)));
    EXPECT_EQ(query.exit_code(), 3);
    EXPECT_EQ(query.err(), "seedhost: no answer to the query within 300 ms on " + path +
                               ": is the machine on the totalize screen, or in the clean-out "
                               "menu of a batch run?\n");
    EXPECT_EQ(heard(),
              "\x03"
              "cqy");
}

TEST_F(SilentLine, ABadPlanIsRefusedBeforeAByteIsSent) {
    const auto plan = std::filesystem::temp_directory_path() /
                      ("seedhost-plan-" + std::to_string(::getpid()) + ".csv");
    std::ofstream(plan) << "lot,packets,seeds\nA,10,50\nB,10,0\n";
    Seedhost run({"run", "--plan", plan.string(), "--line", path});
    ASSERT_TRUE(wait_for_exit(run, std::chrono::seconds(10)));
    std::filesystem::remove(plan);
    EXPECT_EQ(run.exit_code(), 2);
    EXPECT_EQ(run.err(),
              "seedhost: " + plan.string() + " row 3: seeds \"0\" is outside 1 to 32767\n");
    EXPECT_EQ(heard(), "");
}

TEST_F(SilentLine, AnExistingRecordIsRefusedBeforeAByteIsSentAndLeftAsItWas) {
    const auto folder =
        std::filesystem::temp_directory_path() / ("seedhost-out-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const auto csv = folder / "run.csv";
    const std::string earlier = "time,lot,batch,packet,seeds,target,event\nkept\n";
    std::ofstream(csv, std::ios::binary) << earlier;
    for (const char* option : {"--out", "--json"}) {
        Seedhost run(
            {"run", "--batches", "2x10", "--line", path, option, csv.string(), "--no-ledger"});
        ASSERT_TRUE(wait_for_exit(run, std::chrono::seconds(10)));
        EXPECT_EQ(run.exit_code(), 2) << option;
        EXPECT_EQ(run.err(), "seedhost: " + csv.string() +
                                 " exists: give --append to go on in it, or --force to "
                                 "overwrite it\n");
    }
    Seedhost watch({"watch", "--line", path, "--out", csv.string(), "--count", "1"});
    ASSERT_TRUE(wait_for_exit(watch, std::chrono::seconds(10)));
    EXPECT_EQ(watch.exit_code(), 2);
    std::ifstream in(csv, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), earlier);
    EXPECT_EQ(heard(), "");

    // A run that never connects makes no file.
    const auto fresh = folder / "fresh.csv";
    Seedhost unanswered({"run", "--batches", "2x10", "--line", path, "--timeout", "0.2", "--out",
                         fresh.string(), "--no-ledger"});
    ASSERT_TRUE(wait_for_exit(unanswered, std::chrono::seconds(10)));
    EXPECT_EQ(unanswered.exit_code(), 3);
    EXPECT_FALSE(std::filesystem::exists(fresh));
    std::filesystem::remove_all(folder);
}

TEST(SeedhostLine, ALineThatCannotBeOpenedGivesExit3) {
    Seedhost query({"query", "--line", "/dev/pts/nonexistent"});
    ASSERT_TRUE(wait_for_exit(query, std::chrono::seconds(10)));
    EXPECT_EQ(query.exit_code(), 3);
    EXPECT_EQ(query.err(),
              "seedhost: cannot open /dev/pts/nonexistent: No such file or directory\n");
}

TEST(SeedhostLine, ATcpPeerThatNeverAnswersGivesExit3) {
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    socklen_t size = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
    const std::string where = "tcp:127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    Seedhost send({"send", "Zero", "--line", where, "--timeout", "0.3"});
    ASSERT_TRUE(wait_for_exit(send, std::chrono::seconds(10)));
    ::close(listener);
    EXPECT_EQ(send.exit_code(), 3);
    EXPECT_EQ(send.err(), "seedhost: no answer to ENQ within 300 ms on " + where +
                              ": is the machine in remote mode?\n");
}

TEST(SeedhostLine, BadUseGivesExit2AndHelpExit0) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"run", "--line", "/dev/null"},
          {"send", "Halt", "--line", "/dev/null"},
          {"nonsense"},
          {}}) {
        Seedhost bad(args);
        ASSERT_TRUE(wait_for_exit(bad, std::chrono::seconds(10)));
        EXPECT_EQ(bad.exit_code(), 2) << (args.empty() ? "" : args[0]) << bad.err();
    }
    for (const char* command : {"run", "send", "query", "clear", "watch", "report"}) {
        Seedhost help({command, "--help"});
        ASSERT_TRUE(wait_for_exit(help, std::chrono::seconds(10)));
        EXPECT_EQ(help.exit_code(), 0) << command;
        EXPECT_NE(help.out().find("Usage:"), std::string::npos) << command;
    }
}

}  // namespace
