// The PC side of the totalize screen, end to end: a PC program on a real pseudo-terminal or a
// TCP socket on loopback talks to the controller running on its session. The driver loop is
// the front panel's, in fast pacing: the machine runs a millisecond of virtual time, then the
// line is serviced. The PC lives on the test's thread and reads only what has arrived between
// slices; poll() with a short time-out waits for real OS I/O only, never for behaviour.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "app/runtime/driver_loop.h"
#include "app/runtime/serial_endpoint.h"
#include "app/runtime/session.h"
#include "sim/machine.h"
#include "support/fixture.h"
#include "support/pc_client.h"
#include "support/totalize_route.h"

namespace {

using app::SerialEndpoint;
using namespace std::string_literals;

constexpr sim::Nanos slice = 1 * sim::ms;
// How long one poll() waits for bytes the kernel is still carrying; a healthy line answers
// in microseconds, so this is only reached when something is wrong.
constexpr int io_wait_ms = 20;
constexpr int io_attempts = 100;

const std::string report_1234 = "0,1234\n\r\0"s;
const std::string framed_stop =
    "\x02"
    "C\x1F"
    "Stop\x03"s;

bool readable(int fd, int wait_ms) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, wait_ms) == 1 && (p.revents & POLLIN);
}

enum class Transport { pty, tcp };

std::string transport_name(const ::testing::TestParamInfo<Transport>& info) {
    return info.param == Transport::pty ? "Pty" : "Tcp";
}

// A PC program on the line: the pty's slave opened as PC programs are told to (raw 8N1), or a
// client socket on 127.0.0.1. Non-blocking either way.
class Pc {
  public:
    Pc(Transport transport, const SerialEndpoint& line) {
        fd_ = transport == Transport::pty ? open_pty_as_pc(line.slave_path())
                                          : connect_loopback_as_pc(line.tcp_port());
    }
    ~Pc() { close(); }
    Pc(const Pc&) = delete;
    Pc& operator=(const Pc&) = delete;

    bool is_open() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    bool send(const std::string& bytes) const {
        return ::write(fd_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    }
    // Takes what has arrived so far, without waiting.
    void read_arrived() {
        char chunk[256];
        for (;;) {
            ssize_t got = ::read(fd_, chunk, sizeof chunk);
            if (got <= 0) return;
            received.append(chunk, static_cast<std::size_t>(got));
        }
    }

    std::string received;

  private:
    int fd_ = -1;
};

// A session on screen 6 with its line open, and the seeds counted to 1234 by the feed.
class PcLinkTest : public ::testing::TestWithParam<Transport> {
  protected:
    void SetUp() override {
        data_dir = make_temp_folder("seedcounter-pclink");
        std::ofstream(data_dir / "crops", std::ios::binary) << totalize_crops_file;
        session = std::make_unique<app::Session>(app::Session::Options{data_dir});
        session->power_on();

        std::string error;
        line = SerialEndpoint::open(GetParam() == Transport::pty ? "" : "tcp:0", error);
        ASSERT_TRUE(line) << error;
        if (GetParam() == Transport::tcp) {
            ASSERT_GT(line->tcp_port(), 0);
        }
        // What the machine puts on the line, whether a PC takes it or not.
        machine().events.byte_to_pc.add(
            [this](std::uint8_t byte) { sent += static_cast<char>(byte); });
        loop = std::make_unique<app::DriverLoop>(*session, pacing, line.get());

        ASSERT_NO_FATAL_FAILURE(reach_totalize_screen());
        ASSERT_NO_FATAL_FAILURE(count_seeds(1234));
        ASSERT_NO_FATAL_FAILURE(pc = connect_pc());
    }

    void TearDown() override {
        pc.reset();
        loop.reset();
        session.reset();  // the machine goes before the line it sends to
        line.reset();
        std::error_code ignored;
        std::filesystem::remove_all(data_dir, ignored);
    }

    sim::Machine& machine() { return session->machine(); }
    std::string row(int n) const { return session->machine().display.row_trimmed(n); }

    // One turn of the driver: a slice of the machine, then the line, then what the PC has got.
    void turn(const std::function<bool()>& stop = {}) {
        loop->turn(stop);
        if (pc && pc_reads) pc->read_arrived();
    }

    // Drives until `holds` (a condition on the machine, tested after every service call);
    // false when `limit` of virtual time has passed without it.
    bool drive_until(const std::function<bool()>& holds, sim::Nanos limit) {
        const sim::Nanos deadline = session->now() + limit;
        const long most_turns = limit / slice + 10;
        for (long turns = 0; turns < most_turns && session->now() < deadline; ++turns) {
            if (holds()) return true;
            turn(holds);
        }
        return holds();
    }

    void drive_for(sim::Nanos span) {
        drive_until([] { return false; }, span);
    }

    void press(char key) { machine().keypad.press(sim::KeypadQueue::key_number(key)); }

    void reach_totalize_screen() {
        for (const RouteStep& step : totalize_route) {
            ASSERT_TRUE(drive_until([&] { return row(step.row) == step.shows; }, 5 * sim::sec))
                << "waiting for row " << step.row << " \"" << step.shows << "\", it shows \""
                << row(step.row) << "\"";
            press(step.key);
        }
        ASSERT_TRUE(drive_until([&] { return row(2) == totalize_keys_row; }, 5 * sim::sec));
        ASSERT_EQ(row(1), "count:   0");
    }

    // Pours the seeds and starts the feed; the count stands once the hopper is empty and the
    // last seed has flown past the sensor.
    void count_seeds(long seeds) {
        // A brisk flow (100 seeds a second at speed 50) keeps the run short in virtual time.
        ASSERT_TRUE(machine().seeds.set("seed_rate", 2.0));
        machine().seeds.load(seeds);
        press('1');
        const std::string shown = "count:   " + std::to_string(seeds);
        // The cheap test first: this is looked at after every service call of the run.
        auto counted = [&] { return machine().seeds.seeds_sensed() == seeds && row(1) == shown; };
        ASSERT_TRUE(drive_until(counted, 120 * sim::sec)) << row(1);
        ASSERT_EQ(machine().seeds.hopper(), 0);
        ASSERT_EQ(machine().seeds.seeds_sensed(), seeds);
        // The redraw of the last count is followed by the screen's pause; let it pass, so that
        // the screen is back in its idle turns when the PC speaks.
        drive_for(quiet_stretch);
    }

    // A PC that has opened the line, once the endpoint has seen it come.
    std::unique_ptr<Pc> connect_pc() {
        auto comer = std::make_unique<Pc>(GetParam(), *line);
        EXPECT_TRUE(comer->is_open()) << std::strerror(errno);
        if (!comer->is_open()) return nullptr;
        for (int attempt = 0; attempt < io_attempts && !line->connected(); ++attempt) {
            if (line->poll_fd() >= 0) readable(line->poll_fd(), io_wait_ms);
            turn();
        }
        EXPECT_TRUE(line->connected());
        return comer;
    }

    // The PC sends; returns once every byte has reached the machine's end of the line (the
    // UART's line backlog holds them; the machine has not run meanwhile).
    void pc_sends(const std::string& bytes) {
        ASSERT_EQ(machine().uart.line_backlog(), 0u);
        ASSERT_TRUE(pc->send(bytes));
        for (int attempt = 0; attempt < io_attempts; ++attempt) {
            loop->service_line();
            if (machine().uart.line_backlog() >= bytes.size()) break;
            if (line->poll_fd() >= 0) readable(line->poll_fd(), io_wait_ms);
        }
        ASSERT_EQ(machine().uart.line_backlog(), bytes.size()) << "the line lost bytes";
    }

    // The PC sends `message`; the machine runs until it has answered with `answer_size` bytes
    // and for a quiet stretch after, in which nothing more may come. Returns what the PC read:
    // all that the machine sent it.
    std::string exchange(const std::string& message, std::size_t answer_size = report_1234.size()) {
        const std::size_t had = pc->received.size();
        const std::size_t from = sent.size();
        pc_sends(message);
        drive_until([&] { return sent.size() >= from + answer_size; }, 1 * sim::sec);
        drive_for(quiet_stretch);
        const std::size_t wanted = had + (sent.size() - from);
        for (int attempt = 0; attempt < io_attempts && pc->received.size() < wanted; ++attempt) {
            readable(pc->fd(), io_wait_ms);
            pc->read_arrived();
        }
        return pc->received.substr(had);
    }

    static constexpr sim::Nanos quiet_stretch = 300 * sim::ms;

    std::filesystem::path data_dir;
    std::unique_ptr<app::Session> session;
    std::unique_ptr<SerialEndpoint> line;
    app::FastPacing pacing{slice};
    std::unique_ptr<app::DriverLoop> loop;
    std::unique_ptr<Pc> pc;
    std::string sent;
    bool pc_reads = true;
};

struct LineCase {
    const char* what;
    std::string bytes;
};

const LineCase queries[] = {
    {"lower case", "cqy"},
    {"upper case", "CQY"},
    {"mixed case", "cQy"},
};

TEST_P(PcLinkTest, QueryInEitherCaseIsAnsweredWithTheReportLine) {
    for (const LineCase& query : queries) {
        SCOPED_TRACE(query.what);
        EXPECT_EQ(exchange(query.bytes), report_1234);
    }
    EXPECT_NE(machine().console.text().find("0,1234\n\r"), std::string::npos);
    EXPECT_EQ(row(1), "count:   1234");
}

TEST_P(PcLinkTest, ClearZeroesTheCountWithinOneTurnOfTheScreen) {
    const std::size_t before = sent.size();
    pc_sends("CLR");
    ASSERT_TRUE(drive_until([&] { return machine().uart.line_backlog() == 0; }, 100 * sim::ms));
    const sim::Nanos last_byte_arrived = session->now();
    // The last byte waits out the UART's character time-out, then the screen takes the
    // message on its next idle turn; no redraw pause stands in the way, the count was still.
    ASSERT_TRUE(drive_until([&] { return row(1) == "count:   0"; }, 1 * sim::sec)) << row(1);
    EXPECT_LE(session->now() - last_byte_arrived, 50 * sim::ms);
    EXPECT_NE(machine().console.text().find("data has been clean !\n"), std::string::npos);
    EXPECT_EQ(sent.size(), before) << "the clear message has no answer";

    EXPECT_EQ(exchange("cqy", 6), "0,0\n\r\0"s);
}

// Bytes that are no short message: taken and dropped, and the screen goes on listening.
const LineCase discarded[] = {
    {"framed command", framed_stop},
    {"framed query",
     "\x02"
     "cqy\x03"s},
    {"wrong third letter", "CQX"},
    {"zero byte between messages", "\0"s},
};

TEST_P(PcLinkTest, OtherMessagesAreDroppedAndTheNextQueryAnswered) {
    for (const LineCase& message : discarded) {
        SCOPED_TRACE(message.what);
        EXPECT_EQ(exchange(message.bytes, 0), "");
        EXPECT_TRUE(machine().card.motor_on()) << "the feed runs on: no command here";
        EXPECT_EQ(row(1), "count:   1234");
        EXPECT_EQ(exchange("cqy"), report_1234);
    }
}

TEST_P(PcLinkTest, NextPcIsAnsweredWithNothingStale) {
    ASSERT_EQ(exchange("cqy"), report_1234);

    // The first PC asks again and goes without reading the answer that waits for it.
    pc_reads = false;
    const std::size_t from = sent.size();
    pc_sends("cqy");
    ASSERT_TRUE(
        drive_until([&] { return sent.size() >= from + report_1234.size(); }, 1 * sim::sec));
    bool answer_waits = false;
    for (int attempt = 0; attempt < io_attempts && !answer_waits; ++attempt)
        answer_waits = readable(pc->fd(), io_wait_ms);
    ASSERT_TRUE(answer_waits) << "the answer never reached the first PC";
    pc.reset();
    pc_reads = true;
    drive_for(50 * sim::ms);
    ASSERT_FALSE(line->connected());

    // With nobody on the line the operator's output goes nowhere.
    const std::size_t dropped = line->dropped();
    press('7');
    ASSERT_TRUE(
        drive_until([&] { return line->dropped() >= dropped + report_1234.size(); }, 1 * sim::sec));

    ASSERT_NO_FATAL_FAILURE(pc = connect_pc());
    ASSERT_TRUE(pc);
    drive_for(quiet_stretch);
    readable(pc->fd(), io_wait_ms);
    pc->read_arrived();
    EXPECT_EQ(pc->received, "") << "bytes of the last PC or of nobody";
    EXPECT_EQ(exchange("cqy"), report_1234);
}

// A PC may open the line, write and close before the machine has looked: what it sent is still
// its own and reaches the machine; the answers go to nobody, not to the next PC.
TEST_P(PcLinkTest, APcThatWritesAndClosesAtOnceIsHeardAndTheNextGetsOnlyItsOwnAnswers) {
    pc.reset();
    drive_for(50 * sim::ms);
    ASSERT_FALSE(line->connected());
    const std::size_t dropped = line->dropped();
    for (const char* message : {"cqy", "clr"}) {
        Pc brief(GetParam(), *line);
        ASSERT_TRUE(brief.is_open());
        ASSERT_TRUE(brief.send(message));
    }
    ASSERT_TRUE(drive_until([&] { return row(1) == "count:   0"; }, 1 * sim::sec))
        << "before any other PC opens, " << row(1);
    drive_for(quiet_stretch);
    EXPECT_EQ(line->dropped(), dropped + report_1234.size()) << "the answer to the first";

    ASSERT_NO_FATAL_FAILURE(pc = connect_pc());
    drive_for(quiet_stretch);
    readable(pc->fd(), io_wait_ms);
    pc->read_arrived();
    EXPECT_EQ(pc->received, "") << "nothing it did not ask for";
    EXPECT_EQ(exchange("cqy", 6), "0,0\n\r\0"s);
}

// A PC that writes as fast as its system lets it: the line takes no more than it carries, the
// panel's keys are answered at once, and once the PC stops, its next query is answered.
TEST_P(PcLinkTest, APcFloodingTheLineIsHeldBackAndAnsweredOnceItStops) {
    ::fcntl(pc->fd(), F_SETFL, ::fcntl(pc->fd(), F_GETFL) | O_NONBLOCK);
    const std::string flood(64 * 1024, 'x');
    std::size_t written = 0;
    bool key_pressed = false;
    auto pressed_at = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration key_took{};
    for (int round = 0; round < 3000; ++round) {
        ssize_t put = ::write(pc->fd(), flood.data(), flood.size());
        if (put > 0) written += static_cast<std::size_t>(put);
        turn();
        ASSERT_LE(line->backlog(), SerialEndpoint::backlog_limit);
        ASSERT_LE(machine().uart.line_backlog(), 16u);
        if (round == 1000) {
            press('0');
            key_pressed = true;
            pressed_at = std::chrono::steady_clock::now();
        }
        if (key_pressed && row(1) == "count:   0" && key_took == key_took.zero())
            key_took = std::chrono::steady_clock::now() - pressed_at;
    }
    EXPECT_GT(written, 100'000u) << "the PC flooded";
    EXPECT_GT(line->lost_from_pc(), 0u) << "what no line carries is lost";
    EXPECT_EQ(row(1), "count:   0");
    EXPECT_LT(key_took, std::chrono::milliseconds(100)) << "the key was answered at once";

    // The PC stops and asks: behind what its system still holds, its query is answered.
    const std::size_t from = sent.size();
    const std::string query =
        "\x03"
        "cqy"s;
    while (::write(pc->fd(), query.data(), query.size()) < 0) turn();
    EXPECT_TRUE(drive_until([&] { return sent.size() >= from + 6; }, 30 * sim::sec))
        << "lost " << line->lost_from_pc();
    EXPECT_EQ(sent.substr(from), "0,0\n\r\0"s);
}

INSTANTIATE_TEST_SUITE_P(Line, PcLinkTest, ::testing::Values(Transport::pty, Transport::tcp),
                         transport_name);

}  // namespace
