// The host end of the serial line with a PC program on the other side of a real pty or TCP
// socket. Waits are on descriptor readiness (poll), never on the clock.
#include "app/runtime/serial_endpoint.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "app/runtime/driver_loop.h"
#include "app/runtime/session.h"
#include "sim/machine.h"
#include "support/pc_client.h"

namespace {

using app::SerialEndpoint;
using namespace std::string_literals;

constexpr int patience_ms = 2000;  // only ever reached when a test fails

// POLLHUP and POLLERR are reported whatever events were asked for, so true means that the next
// read returns at once, not that bytes have come. A timeout (0) and a failed poll (-1) both give
// false.
bool ready(int fd, short events) {
    pollfd p{fd, events, 0};
    return ::poll(&p, 1, patience_ms) == 1;
}

// Not ready now: a loop waiting on it would sleep, not spin.
bool quiet(const SerialEndpoint& line) {
    // A negative descriptor leaves a loop nothing to watch, so the line counts as quiet here,
    // while wakes() gives false for it.
    if (line.poll_fd() < 0) return true;
    pollfd p{line.poll_fd(), line.poll_events(), 0};
    return ::poll(&p, 1, 0) == 0;
}

// A short write fails as well as a refused one. The ASSERT leaves only this helper, so the calling
// test goes on after a failure.
void pc_writes(int fd, const std::string& bytes) {
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// What a loop waiting on the line finds within the patience.
bool wakes(const SerialEndpoint& line) {
    return line.poll_fd() >= 0 && ready(line.poll_fd(), line.poll_events());
}

// A PC writes more than the backlog holds and the machine takes nothing: the backlog fills,
// the rest waits in the system, and a loop waiting on the line sleeps. When the PC hangs up,
// the loop wakes and the line is free at once; the backlog is still delivered, and what lay
// beyond it is lost.
void full_backlog_then_hang_up(SerialEndpoint& line, int pc, const std::function<void()>& hang_up) {
    const std::size_t beyond = 100;
    std::string bytes;
    // The letters run in a cycle of 26 (index 27 gives 'b'), so the comparison at the end checks
    // order as well as length.
    for (std::size_t i = 0; i < SerialEndpoint::backlog_limit + beyond; ++i)
        bytes.push_back(static_cast<char>('a' + i % 26));
    pc_writes(pc, bytes);
    // The system may hand the bytes over in pieces, so each turn waits for readiness before
    // servicing. The bound of 100 turns ends the loop if the backlog never fills, and the ASSERT
    // after it reports that.
    for (int attempt = 0; attempt < 100 && line.backlog() < SerialEndpoint::backlog_limit;
         ++attempt)
        if (wakes(line)) line.service();
    ASSERT_EQ(line.backlog(), SerialEndpoint::backlog_limit);
    line.service();
    EXPECT_EQ(line.backlog(), SerialEndpoint::backlog_limit) << "nothing more is read";
    EXPECT_TRUE(quiet(line)) << "a full backlog waits for the machine, not for the PC";
    // The 100 bytes past the limit are still waiting in the system here. They count as lost only
    // once the hang-up has been serviced.
    EXPECT_EQ(line.lost_from_pc(), 0u);

    hang_up();
    ASSERT_TRUE(wakes(line)) << "the hang-up wakes the loop";
    line.service();
    EXPECT_FALSE(line.connected());
    // The backlog is taken after the disconnect, so service() must not clear it when the PC goes.
    // The oldest bytes are the ones kept.
    EXPECT_EQ(line.take_received(), bytes.substr(0, SerialEndpoint::backlog_limit));
    EXPECT_EQ(line.lost_from_pc(), beyond);
}

// What the PC reads, waiting until `count` bytes have come.
std::string pc_reads(int fd, std::size_t count) {
    std::string got;
    char chunk[64];
    // One read takes up to 64 bytes, so more than `count` may come back; a caller's comparison
    // then catches surplus bytes that arrived along with the expected ones.
    while (got.size() < count && ready(fd, POLLIN)) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n <= 0) break;
        got.append(chunk, static_cast<std::size_t>(n));
    }
    return got;
}

// Whatever the PC could read right now, without waiting.
std::string pc_reads_now(int fd) {
    char chunk[64];
    // There is no poll first, so the descriptor itself must be one that does not block. Nothing
    // there, an error and the end of the stream all give an empty string.
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    return n > 0 ? std::string(chunk, static_cast<std::size_t>(n)) : std::string();
}

// What reaches the machine side, servicing the line as the front panel's loop does.
std::string machine_gets(SerialEndpoint& line, std::size_t count) {
    std::string got;
    while (got.size() < count) {
        line.service();
        got += line.take_received();
        // The count is checked before the poll, so a satisfied call returns without waiting out
        // the patience. A line with no descriptor to watch ends the loop too, with whatever has
        // come.
        if (got.size() >= count || line.poll_fd() < 0 || !ready(line.poll_fd(), POLLIN)) break;
    }
    // The loop is left right after a take, so this one matters for a `count` of 0: the loop is
    // skipped and bytes received earlier are returned without servicing the line.
    got += line.take_received();
    return got;
}

// The machine's bytes of one turn, written at its end.
void machine_sends(SerialEndpoint& line, const std::string& bytes) {
    for (char c : bytes) line.send(static_cast<std::uint8_t>(c));
    line.flush();
}

// A PC that stops reading while the machine goes on sending: its system fills and takes no
// more for now (the line's write would block), which is no hang-up. The PC keeps the line,
// everything its system took is there for it to read, and what it sends is heard.
void pc_stops_reading(SerialEndpoint& line, int pc) {
    const std::string chunk(64 * 1024, 'x');
    std::size_t sent = 0;
    // Until a whole turn's bytes find the system full: a write that takes nothing at all.
    for (std::size_t dropped = 0; sent < (64u << 20) && line.dropped() < dropped + chunk.size();) {
        dropped = line.dropped();
        machine_sends(line, chunk);
        sent += chunk.size();
        EXPECT_TRUE(line.connected()) << "after " << sent << " bytes";
        line.service();
    }
    ASSERT_GT(line.dropped(), 0u) << "the system took it all: nothing was held back";
    EXPECT_TRUE(line.connected());
    std::size_t got = 0;
    static char taken[64 * 1024];
    for (ssize_t n = 0; (n = ::read(pc, taken, sizeof taken)) > 0;)
        got += static_cast<std::size_t>(n);
    EXPECT_EQ(got, sent - line.dropped()) << "what the system took reaches the PC";
    pc_writes(pc, "cqy");
    EXPECT_EQ(machine_gets(line, 3), "cqy");
    machine_sends(line, "ok");
    EXPECT_EQ(pc_reads(pc, 2), "ok");
}

class PtyLineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        line = SerialEndpoint::open("", error);
        ASSERT_TRUE(line) << error;
    }
    void TearDown() override {
        // This also runs after an ASSERT has ended a test early, so a PC end still open is closed
        // here. A failed open is in the list as a negative number and is skipped.
        for (int fd : pcs)
            if (fd >= 0) ::close(fd);
    }
    int pc_opens() {
        int fd = open_pty_as_pc(line->slave_path());
        pcs.push_back(fd);
        return fd;
    }
    void pc_closes(int fd) {
        ::close(fd);
        // Without this, TearDown would close the number a second time, when it may already belong
        // to another open file.
        std::erase(pcs, fd);
    }

    std::unique_ptr<SerialEndpoint> line;
    std::vector<int> pcs;
};

TEST_F(PtyLineTest, PcAndMachineExchangeBytes) {
    EXPECT_EQ(line->describe(), line->slave_path());
    EXPECT_EQ(line->slave_path().rfind("/dev/pts/", 0), 0u);
    line->service();
    EXPECT_FALSE(line->connected());

    int pc = pc_opens();
    ASSERT_GE(pc, 0);
    line->service();
    EXPECT_TRUE(line->connected());

    // 0xC1 loses its top bit and arrives as 0x41 (0xC1 & 0x7F). The s suffix keeps the zero byte
    // from ending the string.
    pc_writes(pc, "\x05\xC1\x00\x0D\x03Z"s);
    EXPECT_EQ(machine_gets(*line, 6), "\x05\x41\x00\x0D\x03Z"s) << "7 bits, nothing translated";

    // The literal is split because a hex escape takes all the hex digits that follow: "\x02c"
    // would be the one byte 0x2C, and the F of "Full" would join \x1F. The pieces make 12 bytes.
    machine_sends(*line,
                  "\x02"
                  "c\x1F"
                  "Full\x1F\x03\x00\x0A\x0D"s);
    EXPECT_EQ(pc_reads(pc, 12),
              "\x02"
              "c\x1F"
              "Full\x1F\x03\x00\x0A\x0D"s);
    EXPECT_EQ(line->dropped(), 0u);
}

TEST_F(PtyLineTest, WithNoPcSendsAreDroppedAndTheLoopSleeps) {
    for (int slice = 0; slice < 1000; ++slice) {
        line->service();
        line->send('x');
    }
    EXPECT_EQ(line->dropped(), 1000u);
    EXPECT_FALSE(line->connected());
    EXPECT_TRUE(quiet(*line));
    EXPECT_EQ(line->take_received(), "");
}

TEST_F(PtyLineTest, NextPcIsServedWithNothingStale) {
    int first = pc_opens();
    line->service();
    ASSERT_TRUE(line->connected());
    machine_sends(*line, "AB");  // never read by the first PC
    // The first PC asks for 7O1 as for a real line, and then goes.
    termios asked{};
    tcgetattr(first, &asked);
    // CSIZE covers several bits, so it is cleared first; OR-ing CS7 into CS8 would leave CS8 (on
    // Linux 0x20 | 0x30 = 0x30).
    asked.c_cflag = (asked.c_cflag & ~CSIZE) | CS7 | PARENB | PARODD;
    // The settings belong to the terminal, not to this descriptor, so the second PC would find
    // them unless the line puts them back.
    tcsetattr(first, TCSANOW, &asked);
    pc_writes(first, "bye");
    // The line is not serviced between the write and the close, so it meets the bytes and the
    // hang-up together and must read before it lets go.
    pc_closes(first);

    EXPECT_EQ(machine_gets(*line, 3), "bye") << "what it sent before closing still counts";
    EXPECT_FALSE(line->connected());
    EXPECT_TRUE(quiet(*line));
    machine_sends(*line, "CD");
    // Just "CD" is counted: "AB" was sent while a PC was connected, although nobody read it.
    EXPECT_EQ(line->dropped(), 2u);

    int second = pc_opens();
    line->service();
    ASSERT_TRUE(line->connected());
    termios found{};
    tcgetattr(second, &found);
    EXPECT_EQ(found.c_cflag & (CSIZE | PARENB | PARODD), static_cast<tcflag_t>(CS8));
    EXPECT_EQ(pc_reads_now(second), "") << "bytes of the first connection or of no one";
    machine_sends(*line, "E");
    EXPECT_EQ(pc_reads(second, 1), "E");
    pc_writes(second, "hi");
    EXPECT_EQ(machine_gets(*line, 2), "hi");
}

TEST_F(PtyLineTest, PcOpeningAndClosingAgainAndAgain) {
    for (int round = 0; round < 20; ++round) {
        int pc = pc_opens();
        line->service();
        EXPECT_TRUE(line->connected()) << "round " << round;
        machine_sends(*line, "x");
        if (round % 2) pc_writes(pc, "y");
        pc_closes(pc);
        line->service();
        EXPECT_FALSE(line->connected()) << "round " << round;
        EXPECT_TRUE(quiet(*line)) << "round " << round;
    }
    // Each PC's byte on its own, behind word of the PC that sent it.
    std::string got;
    for (;;) {
        const bool new_pc = line->take_new_pc();
        const std::string bytes = line->take_received();
        if (!new_pc && bytes.empty()) break;
        got += (new_pc ? "|" : "") + bytes;
    }
    std::string expected;
    for (int pc = 0; pc < 10; ++pc) expected += "|y";
    EXPECT_EQ(got, expected);
    int last = pc_opens();
    line->service();
    machine_sends(*line, "ok");
    EXPECT_EQ(pc_reads(last, 2), "ok");
}

TEST_F(PtyLineTest, AFullBacklogIsNotReadButAHangUpIsSeenAtOnce) {
    int pc = pc_opens();
    line->service();
    ASSERT_TRUE(line->connected());
    full_backlog_then_hang_up(*line, pc, [&] { pc_closes(pc); });
    // What was lost is no byte taken: the next PC's bytes begin right behind the backlog.
    int next = pc_opens();
    line->service();
    pc_writes(next, "cqy");
    EXPECT_TRUE(line->take_new_pc());
    EXPECT_EQ(machine_gets(*line, 3), "cqy");
}

TEST_F(PtyLineTest, APcThatStopsReadingKeepsTheLine) {
    int pc = pc_opens();
    line->service();
    ASSERT_TRUE(line->connected());
    pc_stops_reading(*line, pc);
}

// Each PC's bytes are taken apart from the last one's, so that the machine can be told the
// line changed hands between them.
TEST_F(PtyLineTest, TheBytesOfEachPcAreTakenApart) {
    int first = pc_opens();
    line->service();
    EXPECT_TRUE(line->take_new_pc()) << "the first PC";
    EXPECT_FALSE(line->take_new_pc()) << "once";
    pc_writes(first, "cq");
    EXPECT_EQ(machine_gets(*line, 2), "cq");
    pc_closes(first);
    for (int look = 0; look < 50; ++look) line->service();
    // The line went down: said now, or else with the next PC's first byte.
    line->take_new_pc();
    // One that opens, writes and closes between two looks is a PC of its own.
    int brief = pc_opens();
    pc_writes(brief, "c");
    pc_closes(brief);
    line->service();
    EXPECT_TRUE(line->take_new_pc());
    EXPECT_EQ(machine_gets(*line, 1), "c");
    for (int look = 0; look < 50; ++look) line->service();
    int second = pc_opens();
    line->service();
    pc_writes(second, "cqy");
    EXPECT_TRUE(line->take_new_pc());
    EXPECT_FALSE(line->take_new_pc()) << "once, however often nobody was there";
    EXPECT_EQ(machine_gets(*line, 3), "cqy");
    pc_writes(second, "clr");
    EXPECT_FALSE(line->take_new_pc()) << "the same PC";
    EXPECT_EQ(machine_gets(*line, 3), "clr");
}

TEST_F(PtyLineTest, DriverLoopJoinsTheLineToTheMachine) {
    auto data = std::filesystem::temp_directory_path() / "seedcounter-line-loop";
    std::filesystem::create_directories(data);
    app::Session session({data});
    std::string seen_by_panel;
    // Added before power_on(), so that the listener is in place when the session announces its new
    // machine.
    session.new_machine.add([&](sim::Machine& machine) {
        machine.events.byte_to_pc.add(
            [&](std::uint8_t byte) { seen_by_panel.push_back(char(byte)); });
    });
    app::FastPacing pacing(sim::ms);
    // The loop gets a bare pointer. The fixture owns the line, which outlives this local loop, as
    // does the session declared above it.
    app::DriverLoop loop(session, pacing, line.get());
    session.power_on();
    sim::Machine& machine = session.machine();
    int pc = pc_opens();
    loop.service_line();

    pc_writes(pc, "cqy");
    while (machine.uart.line_backlog() < 3 && ready(line->poll_fd(), POLLIN)) loop.service_line();
    EXPECT_EQ(machine.uart.line_backlog(), 3u);
    EXPECT_EQ(loop.bytes_from_pc(), 3u);

    // The program waits at the mode menu and leaves the UART alone.
    machine.out(sim::Uart::base, 'k');
    loop.run_for(2 * sim::ms);
    EXPECT_EQ(pc_reads(pc, 1), "k");
    EXPECT_EQ(seen_by_panel, "k") << "every listener hears the byte";
    EXPECT_EQ(loop.bytes_to_pc(), 1u);
    session.power_off();
    std::filesystem::remove_all(data);
}

class TcpLineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        // Port 0 lets the system pick a free port, which tcp_port() then reports, so tests running
        // side by side do not compete for a number.
        line = SerialEndpoint::open("tcp:0", error);
        ASSERT_TRUE(line) << error;
        ASSERT_GT(line->tcp_port(), 0);
    }
    // The client is accepted once the listener reports it.
    int pc_connects() {
        // The system completes the connect from the listener's queue, so it returns before the
        // line is serviced. The descriptor is the test's to close; this fixture keeps no list.
        int fd = connect_loopback_as_pc(line->tcp_port());
        if (fd >= 0 && ready(line->poll_fd(), POLLIN)) line->service();
        return fd;
    }
    std::unique_ptr<SerialEndpoint> line;
};

TEST_F(TcpLineTest, OneClientAtATime) {
    EXPECT_EQ(line->describe(), "tcp:127.0.0.1:" + std::to_string(line->tcp_port()));
    line->service();
    EXPECT_FALSE(line->connected());
    EXPECT_TRUE(quiet(*line));
    line->send('-');
    EXPECT_EQ(line->dropped(), 1u);

    int first = pc_connects();
    ASSERT_GE(first, 0);
    EXPECT_TRUE(line->connected());
    pc_writes(first, "\x05\xC6"s);
    EXPECT_EQ(machine_gets(*line, 2), "\x05\x46"s);
    machine_sends(*line, "\x06"s);
    EXPECT_EQ(pc_reads(first, 1), "\x06"s);

    ::close(first);
    ASSERT_TRUE(ready(line->poll_fd(), POLLIN));  // the end of the stream
    line->service();
    EXPECT_FALSE(line->connected());
    EXPECT_TRUE(quiet(*line));
    line->send('-');
    // The count is a running total: the '-' before the first client and this one. The \x06 in
    // between was delivered.
    EXPECT_EQ(line->dropped(), 2u);

    int second = pc_connects();
    ASSERT_GE(second, 0);
    EXPECT_TRUE(line->connected());
    machine_sends(*line, "ok");
    EXPECT_EQ(pc_reads(second, 2), "ok");
    pc_writes(second, "cqy");
    EXPECT_EQ(machine_gets(*line, 3), "cqy");
    ::close(second);
}

TEST_F(TcpLineTest, AFullBacklogIsNotReadButAHangUpIsSeenAtOnce) {
    int pc = pc_connects();
    ASSERT_TRUE(line->connected());
    full_backlog_then_hang_up(*line, pc, [&] { ::close(pc); });
}

TEST_F(TcpLineTest, APcThatStopsReadingKeepsTheLine) {
    int pc = pc_connects();
    ASSERT_TRUE(line->connected());
    pc_stops_reading(*line, pc);
    ::close(pc);
}

// Two PCs one after the other between two looks at the line: the first one's bytes are taken
// up to where it went, then the machine is told of the second before its bytes.
TEST_F(TcpLineTest, TheBytesOfEachPcAreTakenApartEvenWhenTheyComeTogether) {
    int first = connect_loopback_as_pc(line->tcp_port());
    pc_writes(first, "cq");
    ::close(first);
    int second = connect_loopback_as_pc(line->tcp_port());
    pc_writes(second, "cqy");
    ASSERT_TRUE(ready(line->poll_fd(), POLLIN));
    for (int look = 0; look < 3; ++look) line->service();
    EXPECT_TRUE(line->take_new_pc());
    EXPECT_FALSE(line->take_new_pc()) << "the second only once the first one's bytes are taken";
    EXPECT_EQ(line->take_received(), "cq");
    EXPECT_TRUE(line->take_new_pc());
    EXPECT_EQ(machine_gets(*line, 3), "cqy");
    EXPECT_FALSE(line->take_new_pc());
    ::close(second);
}

TEST_F(TcpLineTest, ASecondPcIsTurnedAwayAtOnceWithNothingSaid) {
    int first = pc_connects();
    ASSERT_TRUE(line->connected());
    int second = connect_loopback_as_pc(line->tcp_port());
    ASSERT_GE(second, 0) << "the connect does not hang";
    line->service();
    ASSERT_TRUE(ready(second, POLLIN));
    char byte;
    // A read of 0 is an orderly end of stream; a reset connection would give -1 and fail here.
    EXPECT_EQ(::read(second, &byte, 1), 0) << "closed, with nothing sent";
    EXPECT_EQ(line->refused(), 1u);
    machine_sends(*line, "ok");
    EXPECT_EQ(pc_reads(first, 2), "ok") << "the first PC keeps the line";
    ::close(second);
    ::close(first);
}

std::size_t open_descriptors() {
    std::size_t count = 0;
    // The iterator holds a descriptor of its own while it runs. It is counted in both calls, so it
    // cancels out when two counts are compared.
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

TEST_F(TcpLineTest, AThousandConnectsAndDropsLeakNothingAndEachIsServed) {
    // Taken after SetUp, so the listener is included. A leak of one descriptor a round would make
    // the last count 1000 higher.
    const std::size_t descriptors = open_descriptors();
    // How fast each is served is measured by bench/machine_bench (TcpReconnect), not here.
    for (int round = 0; round < 1000; ++round) {
        int pc = pc_connects();
        ASSERT_GE(pc, 0) << "round " << round;
        ASSERT_TRUE(line->connected()) << "round " << round;
        pc_writes(pc, "q");
        ASSERT_EQ(machine_gets(*line, 1), "q") << "round " << round;
        ::close(pc);
        ASSERT_TRUE(ready(line->poll_fd(), POLLIN));
        line->service();
        ASSERT_FALSE(line->connected()) << "round " << round;
    }
    EXPECT_EQ(open_descriptors(), descriptors);
}

TEST(SerialEndpointOpen, SaysSoWhenTheLineCanBeReachedFromOtherComputers) {
    std::string error;
    auto loopback = SerialEndpoint::open("tcp:127.0.0.1:0", error);
    ASSERT_TRUE(loopback) << error;
    EXPECT_EQ(loopback->warning(), "");
    auto everywhere = SerialEndpoint::open("tcp:0.0.0.0:0", error);
    ASSERT_TRUE(everywhere) << error;
    EXPECT_NE(everywhere->warning().find("listens on 0.0.0.0:"), std::string::npos);
    EXPECT_NE(everywhere->warning().find("other computers can reach"), std::string::npos);
}

TEST(SerialEndpointOpen, RefusesWhatIsNoUsableLine) {
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    grantpt(master);
    unlockpt(master);
    // Copied at once, because ptsname returns a static buffer that a later call may overwrite. The
    // master stays open until the loop is done, so that the slave still exists when it is tried.
    const std::string pty_slave = ptsname(master);
    const std::string cases[] = {
        "tcp:",      "tcp:port", "tcp:70000", "tcp:nohost:5000", "/nonexistent/ttyS9",
        "/dev/null",  // not a serial line
        pty_slave,    // a pty cannot hold 7O1: the read-back finds it out
    };
    for (const std::string& line_name : cases) {
        // A fresh string for each name, so that a message left by the previous case cannot pass
        // for this one's.
        std::string error;
        EXPECT_EQ(SerialEndpoint::open(line_name, error), nullptr) << line_name;
        EXPECT_FALSE(error.empty()) << line_name;
    }
    ::close(master);
}

}  // namespace
