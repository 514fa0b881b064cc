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

    // The PC writes what its system takes of up to `most` bytes at once, without waiting.
    std::size_t pc_floods(std::size_t most) {
        static const std::string flood(64 * 1024, 'x');
        const ssize_t put = ::write(pc->fd(), flood.data(), std::min(most, flood.size()));
        return put > 0 ? static_cast<std::size_t>(put) : 0;
    }
    // A PC whose system holds no more than `bytes` of what it sends.
    void pc_holds_back(int bytes) {
        ASSERT_EQ(::setsockopt(pc->fd(), SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes), 0);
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

// A PC that sends the start of a query and closes the line: the next PC's first query is
// answered, however soon it comes, for every way of breaking one off.
TEST_P(PcLinkTest, HalfAQueryOfAPcThatClosedIsNoPartOfTheNextPcsQuery) {
    for (const char* half : {"c", "cq", "CQ", "cl"}) {
        SCOPED_TRACE(half);
        ASSERT_NO_FATAL_FAILURE(pc_sends(half));
        pc.reset();
        ASSERT_TRUE(drive_until([&] { return !line->connected(); }, 100 * sim::ms));
        ASSERT_NO_FATAL_FAILURE(pc = connect_pc());
        EXPECT_EQ(exchange("cqy"), report_1234);
    }
    EXPECT_EQ(row(1), "count:   1234");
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

// A PC that writes as fast as its system lets it is held back there: the line takes no more
// than it carries, loses nothing, and the panel's keys are answered at once meanwhile.
TEST_P(PcLinkTest, APcFloodingTheLineLosesNothingAndIsHeardAgainAfterItPauses) {
    // Over TCP the PC's system would hold megabytes, most of an hour of the line; a serial
    // driver's few kilobytes show the same in a minute of the machine's time.
    if (GetParam() == Transport::tcp) pc_holds_back(16 * 1024);
    const std::size_t ten_megabytes = 10u << 20;
    const std::size_t before = loop->bytes_from_pc();
    const sim::Nanos began = session->now();
    std::size_t written = 0;
    long pressed_at = -1, answered_at = -1;
    for (long round = 0; round < 3000; ++round) {
        written += pc_floods(ten_megabytes - written);
        turn();
        ASSERT_LE(line->backlog(), SerialEndpoint::backlog_limit);
        ASSERT_LE(machine().uart.line_backlog(), 16u);
        if (round == 1000) {
            press('0');
            pressed_at = round;
        }
        if (pressed_at >= 0 && answered_at < 0 && row(1) == "count:   0") answered_at = round;
    }
    EXPECT_GT(written, 4 * SerialEndpoint::backlog_limit) << "the PC flooded";
    EXPECT_LT(written, ten_megabytes) << "and was held back";
    ASSERT_GE(answered_at, 0) << row(1);
    EXPECT_LE(answered_at - pressed_at, 300) << "turns of a millisecond until the key was seen";

    // The PC pauses: all it wrote reaches the machine, one character time each (a little
    // more where the system was slow to hand the PC's bytes on).
    const sim::Nanos character = machine().uart.character_time();
    const long whole = static_cast<long>(written);
    ASSERT_TRUE(drive_until([&] { return loop->bytes_from_pc() - before == written; },
                            whole * character * 3 / 2 + 2 * sim::sec))
        << "the machine got " << loop->bytes_from_pc() - before << " of " << written;
    EXPECT_EQ(line->lost_from_pc(), 0u);
    EXPECT_GE(session->now() - began, (whole - 32) * character) << "faster than the line";

    // A second burst after the pause, its query last: every byte of it is heard.
    const std::string burst = std::string(3000, 'x') + "cqy";
    const std::size_t from = sent.size();
    ASSERT_TRUE(pc->send(burst));
    EXPECT_TRUE(drive_until([&] { return sent.size() >= from + 6; }, 5 * sim::sec))
        << "the machine got " << loop->bytes_from_pc() - before - written << " of " << burst.size();
    EXPECT_EQ(sent.substr(from), "0,0\n\r\0"s);
    EXPECT_EQ(loop->bytes_from_pc() - before, written + burst.size());
    EXPECT_EQ(line->lost_from_pc(), 0u);
}

// A flooding PC that hangs up while its backlog is full makes way at once: the next PC is
// taken and its first query answered behind what the first left in the backlog; only what
// lay beyond that, unread in the system, is lost.
TEST_P(PcLinkTest, AFloodingPcThatHangsUpMakesWayForTheNextAtOnce) {
    const std::size_t before = loop->bytes_from_pc();
    std::size_t written = 0;
    for (int round = 0; round < 100; ++round) {
        written += pc_floods(64 * 1024);
        turn();
    }
    ASSERT_GE(line->backlog(), SerialEndpoint::backlog_limit - 16) << "the backlog is full";
    pc->close();
    // A pty is one line whoever holds it: its hang-up is seen only before the next PC opens.
    turn();
    ASSERT_NO_FATAL_FAILURE(pc = std::make_unique<Pc>(GetParam(), *line));
    ASSERT_TRUE(pc->is_open());
    drive_for(10 * sim::ms);
    EXPECT_GT(line->lost_from_pc(), 0u) << "what the first left beyond the backlog";
    ASSERT_TRUE(line->connected());
    EXPECT_EQ(line->refused(), 0u) << "the next PC is not turned away";

    const std::size_t from = sent.size();
    ASSERT_TRUE(pc->send("cqy"));
    EXPECT_TRUE(
        drive_until([&] { return sent.size() >= from + report_1234.size(); }, 3 * sim::sec));
    for (int attempt = 0; attempt < io_attempts && pc->received.size() < report_1234.size();
         ++attempt) {
        readable(pc->fd(), io_wait_ms);
        pc->read_arrived();
    }
    EXPECT_EQ(pc->received, report_1234);
    EXPECT_LE(loop->bytes_from_pc() - before + line->lost_from_pc(), written + 3)
        << "nothing twice";
}

INSTANTIATE_TEST_SUITE_P(Line, PcLinkTest, ::testing::Values(Transport::pty, Transport::tcp),
                         transport_name);

}  // namespace
