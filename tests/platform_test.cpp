// The services the program stands on, as the simulated machine gives them: the clock tick,
// delays, time of day, files on drive F, the display module, interrupt delivery, and the
// session that runs the program and lets a driver stop it.
#include "platform/platform.h"

#include <filesystem>
#include <fstream>

#include "app/runtime/session.h"
#include "support/fixture.h"

namespace {

class Platform : public MachineTest {};

TEST_F(Platform, ClockTicksAt18Point2PerSecondAndDelaysTakeTheirTime) {
    const sim::Nanos start = machine->clock.now();
    const long ticks = dos::clock_ticks();
    dos::sleep_s(10);
    EXPECT_EQ(machine->clock.now() - start, 10 * sim::sec + machine->costs.clock_read);
    // 10 s are 182.04 ticks.
    EXPECT_EQ(dos::clock_ticks() - ticks, 182);
    const sim::Nanos before_delay = machine->clock.now();
    dos::delay_ms(750);
    EXPECT_EQ(machine->clock.now() - before_delay, 750 * sim::ms);
}

TEST_F(Platform, TimeOfDayRunsWithVirtualTimeAndSetTimeMovesOnlyTheMachinesClock) {
    machine->time_of_day_at_power_on = 8LL * 3600 * 100;  // 08:00:00.00
    dos::delay_ms(61'500);
    dos::time now{};
    dos::gettime(&now);
    EXPECT_EQ(now.ti_hour, 8);
    EXPECT_EQ(now.ti_min, 1);
    EXPECT_EQ(now.ti_sec, 1);
    EXPECT_EQ(now.ti_hund, 50);
    dos::time later{30, 23, 0, 59};  // 23:30:59.00
    dos::settime(&later);
    dos::sleep_s(2);  // past midnight
    dos::gettime(&now);
    EXPECT_EQ(now.ti_hour, 23);
    EXPECT_EQ(now.ti_min, 31);
    EXPECT_EQ(now.ti_sec, 1);
    dos::time midnight{59, 23, 99, 59};
    dos::settime(&midnight);
    dos::delay_ms(20);
    dos::gettime(&now);
    EXPECT_EQ(now.ti_hour, 0);
    EXPECT_EQ(now.ti_min, 0);
}

TEST_F(Platform, OnlyPlainNamesOnDriveFReachTheDataFolder) {
    EXPECT_EQ(dos::drive_path("f:crops"), (data_dir / "crops").string());
    EXPECT_EQ(dos::drive_path("F:Programs"), (data_dir / "programs").string());
    for (const char* name : {"c:crops", "crops", "f:", "f:../crops", "f:a/b", "f:.hidden", "f:..",
                             "f:/etc/passwd", "f:a b", "f:a\\b"}) {
        EXPECT_EQ(dos::drive_path(name), "") << name;
        EXPECT_FALSE(dos::write_text_file(name, "x\n")) << name;
    }
}

TEST_F(Platform, TextFilesAreCrLfOnDiskAndLfInMemory) {
    ASSERT_TRUE(dos::write_text_file("f:crops", "OATS \n250\n"));
    EXPECT_EQ(stored_file("crops"), "OATS \r\n250\r\n");
    std::string text;
    store_file("programs", "\r\n-1 0\r\n7\r");
    ASSERT_EQ(dos::read_text_file("f:programs", text, 100), dos::file_read::whole);
    EXPECT_EQ(text, "\n-1 0\n7\r");
    // The bound is on the bytes on the disk; a larger file is not read at all.
    EXPECT_EQ(dos::read_text_file("f:programs", text, 10), dos::file_read::whole);
    text = "as before";
    EXPECT_EQ(dos::read_text_file("f:programs", text, 9), dos::file_read::too_large);
    EXPECT_EQ(dos::read_text_file("f:missing", text, 100), dos::file_read::missing);
    std::filesystem::create_directory(data_dir / "folder");
    EXPECT_EQ(dos::read_text_file("f:folder", text, 100), dos::file_read::failed);
    EXPECT_EQ(text, "as before");
    // Replaced whole: nothing is left beside the file.
    ASSERT_TRUE(dos::write_text_file("f:crops", "\n"));
    EXPECT_EQ(stored_file("crops"), "\r\n");
    for (const auto& entry : std::filesystem::directory_iterator(data_dir))
        EXPECT_TRUE(entry.path().filename() == "crops" || entry.path().filename() == "programs" ||
                    entry.path().filename() == "folder")
            << entry.path();
}

TEST_F(Platform, AFailedSaveIsSaidOnTheConsole) {
    std::filesystem::remove_all(data_dir);
    std::ofstream(data_dir.string()) << "a file where the folder should be";
    EXPECT_FALSE(dos::write_text_file("f:crops", "OATS \n"));
    EXPECT_NE(machine->console.text().find("drive F: cannot save crops: "), std::string::npos)
        << machine->console.text();
    std::filesystem::remove(data_dir);
}

TEST_F(Platform, DisplayShowsFortyColumnsAndIgnoresControlBytes) {
    for (int byte :
         std::initializer_list<int>{0x15, 0x1B, 0x40 + 38, 'A', 'B', 'C', '\n', 0x07, 'D'})
        machine->display.receive(static_cast<std::uint8_t>(byte));
    // B lands in column 40, C and D in the invisible part of row 2; LF and BEL show nothing.
    EXPECT_EQ(machine->display.row(2), std::string(38, ' ') + "AB");
    EXPECT_EQ(machine->display.cursor_column(), 42);
    for (int byte : std::initializer_list<int>{0x1B, 0x40 + 63, 'X', 'Y'})
        machine->display.receive(static_cast<std::uint8_t>(byte));
    EXPECT_EQ(machine->display.cursor_row(), 1) << "the cursor never leaves its row";
    machine->display.receive(0x15);
    EXPECT_EQ(machine->display.row_trimmed(2), "");
}

int handler_calls = 0;
void count_interrupt() {
    ++handler_calls;
    dos::outportb(0x20, 0x20);  // end of interrupt
}

// A byte waiting with the receive interrupt on reaches the handler only while the interrupt
// flag is on, IRQ 3 is unmasked and none is in service; the handler runs with the flag off.
TEST_F(Platform, UartInterruptIsDeliveredOnlyWhenEverythingLetsItThrough) {
    handler_calls = 0;
    dos::setvect(0x0B, count_interrupt);
    dos::outportb(0x2FB, 0x80);
    dos::outportb(0x2F8, 12);
    dos::outportb(0x2F9, 0);
    dos::outportb(0x2FB, 0x0A);
    dos::outportb(0x2FA, 0x07);  // FIFO on, trigger at one byte
    dos::outportb(0x2FC, 0x0B);  // OUT2 on
    dos::outportb(0x2F9, 1);
    dos::outportb(0x21, dos::inportb(0x21) | 0x08);  // IRQ 3 masked
    machine->uart.receive('c');
    dos::delay_ms(5);
    EXPECT_EQ(handler_calls, 0) << "masked at the interrupt controller";
    dos::disable();
    dos::outportb(0x21, dos::inportb(0x21) & ~0x08);
    dos::delay_ms(5);
    EXPECT_EQ(handler_calls, 0) << "interrupt flag off";
    dos::enable();
    dos::delay_ms(1);
    EXPECT_GE(handler_calls, 1);
    EXPECT_TRUE(machine->interrupt_flag) << "the return from interrupt restores the flag";
}

// The session: the program stops at the first service call at which the driver's condition
// holds, and a power cycle keeps the remote-select switch.
TEST(SessionTest, RunUntilStopsAtTheFirstMomentTheConditionHolds) {
    auto folder = make_temp_folder("seedcounter-session");
    {
        app::Session session({folder});
        session.power_on();
        auto menu_drawn = [&] { return session.machine().display.row_trimmed(3) != ""; };
        ASSERT_TRUE(session.run_until(10 * sim::sec, menu_drawn));
        EXPECT_EQ(session.machine().display.row_trimmed(3), "    2") << "the first character drawn";
        EXPECT_LT(session.now(), 1 * sim::sec);
        EXPECT_FALSE(session.run_until(session.now() + 2 * sim::sec, [] { return false; }));
        EXPECT_FALSE(session.halted());

        session.machine().card.set_remote_select(false);
        const sim::Nanos before = session.now();
        session.power_cycle();
        EXPECT_EQ(session.now(), before) << "session time goes on across a power cycle";
        EXPECT_FALSE(session.machine().card.remote_select());
    }
    std::filesystem::remove_all(folder);
}

}  // namespace
