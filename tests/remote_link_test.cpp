// A PC program runs a whole remote batch list against the controller over a real
// pseudo-terminal and over TCP on loopback: the handshake, the parameter frame with its Start,
// every count and event back, and the disconnection. The driver loop is the front panel's; the PC
// lives on the test's thread and reads what the kernel has carried between turns. The simulated
// operator takes the packets out.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/runtime/driver_loop.h"
#include "app/runtime/serial_endpoint.h"
#include "app/runtime/session.h"
#include "remote/link_state.h"
#include "sim/machine.h"
#include "support/controller_on_line.h"
#include "support/fixture.h"
#include "support/pc_client.h"

namespace {

using namespace std::string_literals;

constexpr sim::Nanos slice = 1 * sim::ms;
constexpr int io_wait_ms = 20;
constexpr int io_attempts = 100;

const std::string enq = "\x05";
const std::string ack = "\x06";
const std::string parameters =
    "\x02P\x1FWHEAT\x1F"
    "2\x1F"
    "2\x1F"
    "10\x1F"
    "1\x1F"
    "30\x1F"
    "3\x1F"
    "4\x1F"
    "5\x1F"
    "40\x1F"
    "Start\x03"s;
const std::string full =
    "\x02"
    "c\x1F"
    "Full\x1F\x03\x00"s;
const std::string batch_done =
    "\x02"
    "c\x1F"
    "BatchF\x1F\x03\x00"s;
const std::string list_done = full +
                              "\x02"
                              "d\x1F"
                              "0\x1F"
                              "1\x1F\x03\x00"s +
                              batch_done;
const std::string disconnect =
    "\x02"
    "c\x1F"
    "Disconnect\x1F\x03\x00"s;

std::string count_frame(int count, int packet) {
    return "\x02"
           "d\x1F" +
           std::to_string(count) + "\x1F" + std::to_string(packet) + "\x1F\x03\x00"s;
}

// The count frames of a stream, as (count, packet); text between them skipped.
std::vector<std::pair<long, int>> count_frames(const std::string& stream) {
    std::vector<std::pair<long, int>> frames;
    const std::string head =
        "\x02"
        "d\x1F";
    for (auto at = stream.find(head); at != std::string::npos; at = stream.find(head, at + 1)) {
        long count = 0;
        int packet = 0;
        if (std::sscanf(stream.c_str() + at + head.size(), "%ld\x1F%d\x1F", &count, &packet) == 2)
            frames.emplace_back(count, packet);
    }
    return frames;
}

// The highest count each packet reached, packet after packet: a packet ends where its count
// falls back. Every frame of a packet must rise above the one before.
std::vector<std::pair<long, int>> packet_tops(const std::string& stream) {
    std::vector<std::pair<long, int>> tops;
    for (const auto& [count, packet] : count_frames(stream)) {
        if (!tops.empty() && tops.back().second == packet && count > tops.back().first)
            tops.back().first = count;
        else
            tops.emplace_back(count, packet);
    }
    return tops;
}

int occurrences(const std::string& text, const std::string& part) {
    int found = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++found;
    return found;
}

class RemoteLinkTest : public ::testing::TestWithParam<Transport>, protected ControllerOnLine {
  protected:
    void SetUp() override {
        data_dir = make_temp_folder("seedcounter-remote-link");
        std::string error;
        open_line(data_dir, GetParam(), pacing, error);
        ASSERT_TRUE(line) << error;
        machine().person.set_active(true);

        pc = GetParam() == Transport::pty ? open_pty_as_pc(line->slave_path())
                                          : connect_loopback_as_pc(line->tcp_port());
        ASSERT_GE(pc, 0);
        for (int attempt = 0; attempt < io_attempts && !line->connected(); ++attempt) turn();
        ASSERT_TRUE(line->connected());
    }

    void TearDown() override {
        if (pc >= 0) ::close(pc);
        close_line();
        std::error_code ignored;
        std::filesystem::remove_all(data_dir, ignored);
    }

    sim::Machine& machine() { return session->machine(); }
    std::string row(int n) { return machine().display.row_trimmed(n); }

    void read_arrived() {
        char chunk[512];
        for (ssize_t got; (got = ::read(pc, chunk, sizeof chunk)) > 0;)
            received.append(chunk, static_cast<std::size_t>(got));
    }
    void turn() {
        loop->turn();
        read_arrived();
    }
    // Turns until `holds`, or false once `limit` of virtual time has passed.
    bool drive_until(const std::function<bool()>& holds, sim::Nanos limit) {
        const sim::Nanos deadline = session->now() + limit;
        while (!holds() && session->now() < deadline) turn();
        return holds();
    }
    // What the PC got, once the kernel has carried all that the machine has sent.
    bool pc_got(const std::string& bytes, sim::Nanos limit) {
        if (drive_until([&] { return received.find(bytes) != std::string::npos; }, limit))
            return true;
        for (int attempt = 0; attempt < io_attempts; ++attempt) {
            pollfd p{pc, POLLIN, 0};
            ::poll(&p, 1, io_wait_ms);
            read_arrived();
            if (received.find(bytes) != std::string::npos) return true;
        }
        return false;
    }
    void pc_sends(const std::string& bytes) {
        ASSERT_EQ(::write(pc, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        for (int attempt = 0; attempt < io_attempts; ++attempt) {
            loop->service_line();
            // On the wire into the UART, or waiting in the line's backlog behind them.
            if (machine().uart.line_backlog() + line->backlog() >= bytes.size()) return;
            pollfd p{line->poll_fd(), POLLIN, 0};
            ::poll(&p, 1, io_wait_ms);
        }
        FAIL() << "the line lost bytes";
    }

    std::filesystem::path data_dir;
    app::FastPacing pacing{slice};
    int pc = -1;
    std::string received;
};

TEST_P(RemoteLinkTest, PcRunsTheTwoBatchList) {
    ASSERT_TRUE(drive_until([&] { return row(3) == "    2.Independent Mode"; }, 5 * sim::sec));
    machine().keypad.press(sim::KeypadQueue::key_number('1'));
    ASSERT_TRUE(drive_until([&] { return row(3) == " Exit: Press E"; }, 5 * sim::sec));
    EXPECT_EQ(remote_link_state(), remote_link::waiting_for_connection);

    pc_sends(enq);
    ASSERT_TRUE(pc_got(ack, 100 * sim::ms));
    pc_sends(ack);
    ASSERT_TRUE(drive_until([&] { return row(3) == "    Exit: Press E"; }, 5 * sim::sec));
    EXPECT_EQ(row(2), "    Wait to Start... !");
    EXPECT_EQ(remote_link_state(), remote_link::connected);

    machine().seeds.load(500);
    pc_sends(parameters);
    ASSERT_TRUE(pc_got(list_done, 120 * sim::sec)) << "the PC got only " << received.size();
    EXPECT_EQ(row(2).substr(0, 21), "Complete batch count!");
    EXPECT_EQ(remote_link_state(), remote_link::counting);

    // Up to the end of the list, the count frames rise through each packet to its seeds, in
    // order of the packets.
    const std::string list = received.substr(0, received.find(list_done) + list_done.size());
    const std::vector<std::pair<long, int>> tops = packet_tops(list);
    EXPECT_EQ(tops, (std::vector<std::pair<long, int>>{{10, 1}, {10, 2}, {30, 1}, {0, 1}}));
    EXPECT_EQ(occurrences(list, full), 3);
    EXPECT_EQ(occurrences(list, batch_done), 2);
    EXPECT_NE(list.find(count_frame(10, 2) + full + batch_done), std::string::npos);

    received.clear();
    pc_sends(
        "\x02"
        "C\x1F"
        "Disconnect\x03"s);
    ASSERT_TRUE(pc_got(disconnect, 2 * sim::sec));
    ASSERT_TRUE(drive_until([&] { return row(3) == "    2.Independent Mode"; }, 2 * sim::sec));
    EXPECT_EQ(occurrences(received, disconnect), 1);
    EXPECT_EQ(remote_link_state(), remote_link::off);
    ASSERT_TRUE(drive_until([&] { return machine().seeds.packets().size() == 3u; }, 10 * sim::sec));
    EXPECT_EQ(machine().seeds.packets(), (std::vector<long>{10, 10, 30}));
}

// The parameter frame of 200 batches, over 2 KB, written in one go: the line holds the PC back
// and loses nothing, and the list runs (its Start is the frame's last field): two batches of
// one packet of 10 seeds, then 198 of 32767 packets of 32767 seeds.
TEST_P(RemoteLinkTest, PcWritesA200BatchFrameInOneWriteAndTheListRuns) {
    std::string frame =
        "\x02P\x1FWHEAT\x1F"
        "200\x1F"
        "1\x1F"
        "10\x1F"
        "1\x1F"
        "10\x1F"s;
    for (int batch = 2; batch < 200; ++batch)
        frame +=
            "32767\x1F"
            "32767\x1F";
    frame +=
        "3\x1F"
        "4\x1F"
        "5\x1F"
        "40\x1F"
        "Start\x03"s;
    ASSERT_GT(frame.size(), 2048u);
    ASSERT_LE(frame.size(), 2500u) << "the machine's receive buffer";

    ASSERT_TRUE(drive_until([&] { return row(3) == "    2.Independent Mode"; }, 5 * sim::sec));
    machine().keypad.press(sim::KeypadQueue::key_number('1'));
    ASSERT_TRUE(drive_until([&] { return row(3) == " Exit: Press E"; }, 5 * sim::sec));
    pc_sends(enq);
    ASSERT_TRUE(pc_got(ack, 100 * sim::ms));
    pc_sends(ack);
    ASSERT_TRUE(drive_until([&] { return row(3) == "    Exit: Press E"; }, 5 * sim::sec));

    machine().seeds.load(500);
    const std::size_t before = loop->bytes_from_pc();
    ASSERT_EQ(::write(pc, frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
    ASSERT_TRUE(
        drive_until([&] { return loop->bytes_from_pc() - before == frame.size(); }, 5 * sim::sec))
        << "the machine got " << loop->bytes_from_pc() - before << " of " << frame.size();
    EXPECT_EQ(line->lost_from_pc(), 0u);
    ASSERT_TRUE(
        drive_until([&] { return row(1).ends_with("Package:1   Total_P:32767"); }, 60 * sim::sec))
        << row(1) << "\n"
        << machine().console.text();
    EXPECT_EQ(machine().console.text().find("rejected"), std::string::npos);
    ASSERT_TRUE(pc_got(count_frame(10, 1) + full + batch_done, 100 * sim::ms));
    EXPECT_EQ(packet_tops(received), (std::vector<std::pair<long, int>>{{10, 1}, {10, 1}}));
    ASSERT_TRUE(drive_until([&] { return machine().seeds.packets().size() == 2u; }, 10 * sim::sec));
    EXPECT_EQ(machine().seeds.packets(), (std::vector<long>{10, 10}));
}

INSTANTIATE_TEST_SUITE_P(Line, RemoteLinkTest, ::testing::Values(Transport::pty, Transport::tcp),
                         transport_name);

}  // namespace
