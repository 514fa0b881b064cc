// The totalize screen against the machine: which ways out leave the PC unheard, what it does
// with each kind of text the receive handler may have left, and that an idle screen leaves the
// display alone. The start menu's keys are checked here too, since they plan the route that
// leads to totalizing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "core/screen_table.h"
#include "core/state.h"
#include "devices/ctcard.h"
#include "remote/s_comm.h"
#include "sim/uart.h"
#include "support/fixture.h"

namespace {

class TotalizeTest : public SerialLineTest {
  protected:
    bool receive_interrupt_on() {
        return machine->uart.read(sim::Uart::interrupt_enable) & sim::Uart::ier_received_data;
    }
    void send_from_pc(std::string_view bytes) {
        for (char byte : bytes) machine->uart.receive(static_cast<std::uint8_t>(byte));
    }
    // Seeds through the counting sensor, as the counter reads them.
    void count_seeds(int seeds) {
        for (int i = 0; i < seeds; ++i) machine->card.seed_pulse();
        count = ctr.read();
    }
    // Runs the screen until it is left, then lets the last byte sent reach the PC.
    void run_totalize() {
        s6(COM.get());
        machine->spend(20 * sim::ms);
    }
};

struct way_out {
    char key;
    int next;
    bool motor_runs_on;
};

// A query sent while the screen runs is answered, so the screen listens; after each way out
// the receive interrupt is off again.
TEST_F(TotalizeTest, ListensWhileShownAndStopsListeningOnEveryWayOut) {
    const way_out cases[] = {{'e', 5, true}, {'3', 5, false}, {'4', 17, false}};
    for (const way_out& c : cases) {
        SCOPED_TRACE(std::string("key ") + c.key);
        host.clear();
        press("1");
        send_from_pc("cqy");
        press_after(100 * sim::ms, c.key);
        run_totalize();
        EXPECT_EQ(host, std::string("0,0\n\r\0", 6));
        EXPECT_FALSE(receive_interrupt_on());
        EXPECT_EQ(next_screen, c.next);
        EXPECT_EQ(fdr.feeder_running() != 0, c.motor_runs_on);
        if (fdr.feeder_running()) fdr.motor_stop();
    }
    // '4' also arms the way back from the clean-out screens to the start menu.
    EXPECT_EQ(force_from, 18);
    EXPECT_EQ(force_to, 1);
    EXPECT_EQ(force_life, 10);

    // Off the screen the PC is not heard: a query stays unread at the UART and nothing of it
    // reaches the receive buffer.
    host.clear();
    send_from_pc("cqy");
    machine->spend(100 * sim::ms);
    EXPECT_EQ(host, "");
    EXPECT_EQ(iStrFlag, 0);
    EXPECT_TRUE(machine->uart.read(sim::Uart::line_status) & sim::Uart::lsr_data_ready);
}

struct waiting_text {
    const char* name;
    std::string text;
    bool answered;
    bool cleared;
    bool taken;
};

// What the screen does with a text the handler flagged before the screen looked.
TEST_F(TotalizeTest, FlaggedTextIsAnsweredClearedDroppedOrLeft) {
    const waiting_text cases[] = {
        {"query", "cqy", true, false, true},
        {"query in capitals", "CQY", true, false, true},
        {"clear", "cLr", false, true, true},
        {"frame",
         "\x02"
         "cqy\x03",
         false, false, true},
        {"two characters", "ab", false, false, false},
    };
    for (const waiting_text& c : cases) {
        SCOPED_TRACE(c.name);
        host.clear();
        const std::string console_before = machine->console.text();
        ctr.clear();
        count_seeds(7);
        std::memset(cStr, 0, sizeof cStr);
        std::memcpy(cStr, c.text.data(), c.text.size());
        iStrFlag = 1;
        press_after(100 * sim::ms, 'e');
        run_totalize();
        // The count shown on entry is what the report line carries.
        EXPECT_EQ(host, c.answered ? std::string("0,7\n\r\0", 6) : std::string());
        EXPECT_EQ(count, c.cleared ? 0 : 7);
        const bool told = machine->console.text().size() > console_before.size() &&
                          machine->console.text().find("data has been clean !\n",
                                                       console_before.size()) != std::string::npos;
        EXPECT_EQ(told, c.cleared);
        EXPECT_EQ(iStrFlag, c.taken ? 0 : 1);
        EXPECT_EQ(std::string(cStr), c.taken ? std::string() : c.text);
    }
}

// Zeroing a count of six digits or more leaves nothing of it on the row: "count:" and 0.
TEST_F(TotalizeTest, ZeroingAWideCountLeavesOnlyTheZero) {
    for (long seeds : {100000L, 1234567L}) {
        SCOPED_TRACE(seeds);
        ctr.clear();
        // In steps the counter can follow: it tells whole turns only from two agreeing reads
        // within each turn.
        for (long left = seeds; left > 0; left -= 200) {
            for (long i = 0; i < std::min(left, 200L); ++i) machine->card.seed_pulse();
            ctr.read();
            count = ctr.read();
        }
        ASSERT_EQ(count, seeds);
        std::string shown_before_zero;
        machine->clock.after(100 * sim::ms, [&] { shown_before_zero = row(1); });
        press_after(200 * sim::ms, '0');
        press_after(1 * sim::sec, 'e');
        run_totalize();
        EXPECT_EQ(shown_before_zero, "count:   " + std::to_string(seeds));
        EXPECT_EQ(row(1), "count:   0");
    }
}

// Idle turns with an unchanged count draw nothing: a screen left at once and one left after a
// second send the same bytes to the display.
TEST_F(TotalizeTest, IdleScreenDoesNotRedraw) {
    auto& bytes = record_display();
    press("e");
    run_totalize();
    const std::size_t drawn_at_once = bytes.size();

    record_display();
    press_after(1 * sim::sec, 'e');
    run_totalize();
    EXPECT_EQ(bytes.size(), drawn_at_once);
}

struct menu_key {
    char key;
    int next;
    int deferred;  // screen put aside, 1 for none
    int forced_from;
};

TEST_F(TotalizeTest, StartMenuKeysPlanTheRouteAndResetThePackageNumber) {
    const menu_key cases[] = {
        {'1', 2, 5, 0}, {'3', 2, 1, 2}, {'5', 12, 1, 0}, {'e', 100, 1, 0}, {'9', 1, 1, 0}};
    for (const menu_key& c : cases) {
        SCOPED_TRACE(std::string("key ") + c.key);
        power_on();
        packet_count = 9;
        auto& bytes = record_display();
        press(std::string(1, c.key));
        s1();
        EXPECT_EQ(packet_count, 1);
        EXPECT_EQ(next_screen, c.next);
        EXPECT_EQ(wait_array[0], c.deferred);
        EXPECT_EQ(force_from, c.forced_from);
        ASSERT_FALSE(bytes.empty());
        EXPECT_EQ(bytes.front(), 0x15);
        EXPECT_EQ(row(4), "5-Other. E-Exit");
    }
}

}  // namespace
