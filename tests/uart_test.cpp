// The UART and the interrupt controller on their own, with a clock: each case steps to just
// before and just past a boundary and reads the registers.
#include "sim/uart.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "sim/clock.h"
#include "sim/pic.h"

namespace {

using sim::Nanos;
using sim::Uart;

// Bits 0-1 are 2 for seven data bits, bit 3 turns parity on, bit 4 clear makes it odd, and bit 2
// clear gives one stop bit.
constexpr std::uint8_t line_7o1 = 0x0A;
// The top two bits choose trigger 14, bit 0 turns the FIFOs on and bits 1 and 2 clear them, so
// writing this again also empties both.
constexpr std::uint8_t fifo_trigger14 = 0xC7;
constexpr std::uint8_t dtr_rts_out2 = 0x0B;

// Time stands still until run_for moves the clock, so a test can stop one nanosecond short of an
// event and then step onto it.
class UartTest : public ::testing::Test {
  protected:
    // The line as the program sets it: 9600 baud, 7O1, FIFOs on with trigger 14, OUT2 on.
    void SetUp() override {
        uart.on_transmit = [this](std::uint8_t byte) { sent.push_back(byte); };
        set_divisor(12);
        uart.write(Uart::line_control, line_7o1);
        uart.write(Uart::interrupt_id, fifo_trigger14);
        uart.write(Uart::modem_control, dtr_rts_out2);
        // Read last, because the character time depends on both the divisor and the line control.
        // A test that changes either must ask the UART again instead of using ct.
        ct = uart.character_time();
    }

    // With the latch bit set, the data and interrupt enable offsets reach the low and high bytes
    // of the divisor. The line control is saved first and put back last, which closes the latch
    // and restores the format, provided the latch was closed on entry.
    void set_divisor(int divisor) {
        const std::uint8_t line = uart.read(Uart::line_control);
        uart.write(Uart::line_control, Uart::lcr_divisor_latch);
        uart.write(Uart::data, static_cast<std::uint8_t>(divisor));
        uart.write(Uart::interrupt_enable, static_cast<std::uint8_t>(divisor >> 8));
        uart.write(Uart::line_control, line);
    }
    void run_for(Nanos span) { clock.advance_to(clock.now() + span); }
    // These three reads have side effects: the line status read clears an overrun, the interrupt
    // read clears a transmitter-empty interrupt, and the data read takes a byte out. An extra call
    // in a test can change what the next check sees.
    std::uint8_t lsr() { return uart.read(Uart::line_status); }
    std::uint8_t iir() { return uart.read(Uart::interrupt_id); }
    std::uint8_t rbr() { return uart.read(Uart::data); }
    // Hands the bytes over without moving the clock. The UART spaces them one character time
    // apart, so nothing can be read until run_for has passed enough time.
    void receive(std::initializer_list<std::uint8_t> bytes) {
        for (std::uint8_t b : bytes) uart.receive(b);
    }
    // Consecutive letters show which bytes were kept and in what order: a count of 18 sends 'A' to
    // 'R'.
    void receive_count(int n) {
        for (int i = 0; i < n; ++i) uart.receive(static_cast<std::uint8_t>('A' + i));
    }

    // Must stay above uart, which is built from it; members are initialised in the order they are
    // declared.
    sim::Clock clock;
    Uart uart{clock};
    std::vector<std::uint8_t> sent;
    Nanos ct = 0;
};

// Compared for equality with the masked status, so a test fails if just one of the two bits is
// set.
constexpr std::uint8_t both_transmitter_bits =
    Uart::lsr_holding_empty | Uart::lsr_transmitter_empty;

TEST_F(UartTest, CharacterTimeFollowsDivisorAndLineControl) {
    struct Case {
        int divisor;
        std::uint8_t line_control;
        Nanos expected;
    } cases[] = {
        {12, 0x0A, 1'041'666},  // 9600 7O1: 10 bits
        {12, 0x03, 1'041'666},  // 9600 8N1: 10 bits
        {12, 0x1B, 1'145'833},  // 9600 8E1: 11 bits
        {12, 0x07, 1'145'833},  // 9600 8N2: 11 bits
        {96, 0x02, 7'500'000},  // 1200 7N1: 9 bits
        {1, 0x04, 65'104},      // 115200 5N1.5: 7.5 bits
    };
    for (const Case& c : cases) {
        // set_divisor reads this value back and restores it, so the format under test survives the
        // change of divisor.
        uart.write(Uart::line_control, c.line_control);
        set_divisor(c.divisor);
        EXPECT_EQ(uart.character_time(), c.expected)
            << "divisor " << c.divisor << " line control " << int(c.line_control);
    }
}

TEST_F(UartTest, DivisorLatchHidesDataAndInterruptEnable) {
    uart.write(Uart::interrupt_enable, Uart::ier_received_data);
    uart.write(Uart::line_control, Uart::lcr_divisor_latch | line_7o1);
    uart.write(Uart::data, 0x34);
    uart.write(Uart::interrupt_enable, 0x12);
    EXPECT_EQ(uart.read(Uart::data), 0x34);
    EXPECT_EQ(uart.read(Uart::interrupt_enable), 0x12);
    uart.write(Uart::line_control, line_7o1);
    EXPECT_EQ(uart.divisor(), 0x1234);
    EXPECT_EQ(uart.read(Uart::interrupt_enable), Uart::ier_received_data);
    // At divisor 0x1234, or 4660, a 10-bit character lasts about 0.4 s, so one second is enough
    // for a stray byte to show up.
    run_for(sim::sec);
    EXPECT_TRUE(sent.empty()) << "a divisor byte went out on the line";
}

TEST_F(UartTest, TransmitterBusyForOneCharacterTime) {
    EXPECT_EQ(lsr() & both_transmitter_bits, both_transmitter_bits);
    uart.write(Uart::data, 'A');
    EXPECT_EQ(lsr() & both_transmitter_bits, 0);
    run_for(ct - 1);
    EXPECT_EQ(lsr() & both_transmitter_bits, 0);
    EXPECT_TRUE(sent.empty());
    // The byte is handed to on_transmit at the end of its character time, at the same moment as
    // both status bits come back.
    run_for(1);
    EXPECT_EQ(lsr() & both_transmitter_bits, both_transmitter_bits);
    EXPECT_EQ(sent, std::vector<std::uint8_t>{'A'});
}

TEST_F(UartTest, QueuedBytesLeaveOnePerCharacterTimeWithDataBitsOnly) {
    uart.write(Uart::data, 'x');
    uart.write(Uart::data, 0xC1);  // the eighth bit is not on a 7-bit line
    uart.write(Uart::data, 0x00);
    // The two steps in a pass add up to exactly one character time, so the next pass starts where
    // a byte has just left.
    for (std::size_t leaving = 1; leaving <= 3; ++leaving) {
        run_for(ct - 1);
        EXPECT_EQ(sent.size(), leaving - 1);
        run_for(1);
        EXPECT_EQ(sent.size(), leaving);
    }
    EXPECT_EQ(sent, (std::vector<std::uint8_t>{'x', 0x41, 0x00}));
    EXPECT_EQ(lsr() & both_transmitter_bits, both_transmitter_bits);
}

TEST_F(UartTest, ReceivedBytesArriveOnePerCharacterTime) {
    receive({'1', '2', '3'});
    for (std::size_t arrived = 1; arrived <= 3; ++arrived) {
        run_for(ct - 1);
        EXPECT_EQ(uart.received_waiting(), arrived - 1);
        run_for(1);
        EXPECT_EQ(uart.received_waiting(), arrived);
        // Reading the line status takes no byte out, so the count goes on growing through the
        // loop.
        EXPECT_TRUE(lsr() & Uart::lsr_data_ready);
    }
    EXPECT_EQ(rbr(), '1');
    EXPECT_EQ(rbr(), '2');
    EXPECT_EQ(rbr(), '3');
    EXPECT_FALSE(lsr() & Uart::lsr_data_ready);
}

TEST_F(UartTest, ALineIdleForLongStartsAByteAtOnce) {
    receive({'a'});
    run_for(10 * ct);
    EXPECT_EQ(rbr(), 'a');
    // The new byte is timed from now, not from the end of the last one; otherwise it would already
    // be there after the idle stretch.
    receive({'b'});
    run_for(ct - 1);
    EXPECT_FALSE(lsr() & Uart::lsr_data_ready);
    run_for(1);
    EXPECT_EQ(rbr(), 'b');
}

// The low two bits of the line control set the mask: 0xC1 becomes 0x41 with seven data bits, stays
// 0xC1 with eight, and becomes 0x01 with six.
TEST_F(UartTest, ReceivedBytesKeepOnlyTheDataBits) {
    struct Case {
        std::uint8_t line_control;
        std::uint8_t expected;
    } cases[] = {{line_7o1, 0x41}, {0x03, 0xC1}, {0x01, 0x01}};
    for (const Case& c : cases) {
        uart.write(Uart::line_control, c.line_control);
        receive({0xC1});
        // The format has just changed, so ct no longer applies; the wait is worked out from the
        // current setting.
        run_for(2 * uart.character_time());
        EXPECT_EQ(rbr(), c.expected) << "line control " << int(c.line_control);
    }
}

TEST_F(UartTest, EmptyReceiveBufferReadsTheLastByteAgain) {
    EXPECT_EQ(rbr(), 0);
    receive({'Z'});
    run_for(ct);
    EXPECT_EQ(rbr(), 'Z');
    EXPECT_FALSE(lsr() & Uart::lsr_data_ready);
    EXPECT_EQ(rbr(), 'Z');
    EXPECT_EQ(rbr(), 'Z');
}

TEST_F(UartTest, FullFifoLosesFurtherBytesAndReportsOverrunOnce) {
    receive_count(18);
    run_for(16 * ct);
    EXPECT_FALSE(lsr() & Uart::lsr_overrun);
    // The seventeenth byte is lost here, but the status is left unread, so the loss of this one
    // and the eighteenth is reported by a single overrun.
    run_for(ct);
    EXPECT_EQ(uart.received_waiting(), 16u);
    run_for(ct);
    EXPECT_TRUE(lsr() & Uart::lsr_overrun);
    EXPECT_FALSE(lsr() & Uart::lsr_overrun) << "reading the line status clears the overrun";
    for (int i = 0; i < 16; ++i) EXPECT_EQ(rbr(), 'A' + i);
    EXPECT_FALSE(lsr() & Uart::lsr_data_ready);
    // An empty buffer repeats the last byte taken, so 'P' here shows that neither 'Q' nor 'R' got
    // in.
    EXPECT_EQ(rbr(), 'A' + 15) << "the bytes after the sixteenth were lost";
}

TEST_F(UartTest, WithoutFifoANewByteOverwritesTheUnreadOne) {
    // Clearing bit 0 turns the FIFOs off. The buffer then holds one byte and an overrun keeps the
    // newer one, the reverse of a full FIFO.
    uart.write(Uart::interrupt_id, 0x00);
    EXPECT_FALSE(uart.fifos_enabled());
    receive({'p', 'q'});
    run_for(2 * ct);
    EXPECT_TRUE(lsr() & Uart::lsr_overrun);
    EXPECT_EQ(rbr(), 'q');
    EXPECT_FALSE(lsr() & Uart::lsr_data_ready);
}

// The carrier's drop between two PCs is seen in order with the bytes: the modem status says
// so once, when the first byte of the new PC is the next to be read, however close behind the
// last PC's bytes it came; a new PC's byte lost in an overrun passes it to the next one kept.
TEST_F(UartTest, TheCarrierCycleIsSeenWithTheFirstByteOfTheNextPc) {
    auto carrier_changed = [&] {
        return (uart.read(Uart::modem_status) & Uart::msr_carrier_changed) != 0;
    };
    receive({'c', 'q'});
    // Marks the next byte handed over, so its place between the two receive calls is what ties the
    // change to the second 'c'.
    uart.carrier_cycled();
    receive({'c', 'q', 'y'});
    run_for(5 * ct);
    // This read would clear a pending change, but the old PC's bytes are still ahead of the mark,
    // so nothing is lost by it.
    EXPECT_EQ(uart.read(Uart::modem_status) & ~Uart::msr_carrier_changed, Uart::msr_lines_up);
    for (char old_byte : {'c', 'q'}) {
        EXPECT_FALSE(carrier_changed());
        EXPECT_EQ(rbr(), old_byte);
    }
    EXPECT_TRUE(carrier_changed());
    EXPECT_FALSE(carrier_changed()) << "reading the status clears it";
    EXPECT_EQ(rbr(), 'c');
    EXPECT_FALSE(carrier_changed());

    // The 'q' and 'y' from above are still waiting, so 'A' to 'N' fill the FIFO and 'O' and 'P'
    // are lost before 'x' comes.
    receive_count(16);
    uart.carrier_cycled();
    receive({'x', 'y'});
    run_for(16 * ct);
    EXPECT_EQ(uart.received_waiting(), 16u);
    run_for(ct);  // 'x' arrives at a full FIFO and is lost
    for (int i = 0; i < 16; ++i) {
        EXPECT_FALSE(carrier_changed());
        rbr();
    }
    // The reads have made room, so 'y' is kept and carries the mark that 'x' could not deliver.
    run_for(ct);
    EXPECT_TRUE(carrier_changed());
    EXPECT_EQ(rbr(), 'y');
}

TEST_F(UartTest, FifoControlClearsTheReceiveFifo) {
    receive({'1', '2'});
    run_for(2 * ct);
    // The value is 0xC3: the receive clear bit is still set, so the receive FIFO empties without
    // the transmit clear.
    uart.write(Uart::interrupt_id, fifo_trigger14 & ~Uart::fcr_clear_transmit);
    EXPECT_FALSE(lsr() & Uart::lsr_data_ready);
}

TEST_F(UartTest, ReceiveInterruptAtEachTriggerLevel) {
    struct Case {
        std::uint8_t fifo_control;
        int level;
    } cases[] = {{0x07, 1}, {0x47, 4}, {0x87, 8}, {0xC7, 14}};
    for (const Case& c : cases) {
        uart.write(Uart::interrupt_id, c.fifo_control);
        uart.write(Uart::interrupt_enable, Uart::ier_received_data);
        EXPECT_EQ(uart.trigger_level(), static_cast<std::size_t>(c.level));
        receive_count(c.level);
        // Bytes come one character time apart, too close for the four-character time-out, so the
        // interrupt seen next is due to the level alone.
        run_for(c.level * ct - 1);
        EXPECT_FALSE(uart.irq_line()) << "level " << c.level;
        EXPECT_EQ(iir(), Uart::iir_none | Uart::iir_fifos_on);
        run_for(1);
        EXPECT_TRUE(uart.irq_line()) << "level " << c.level;
        EXPECT_EQ(iir(), Uart::iir_received_data | Uart::iir_fifos_on);
        rbr();
        EXPECT_FALSE(uart.irq_line())
            << "below the trigger level after one read, level " << c.level;
        uart.write(Uart::interrupt_id, c.fifo_control);  // clears the rest for the next case
    }
}

TEST_F(UartTest, CharacterTimeoutInterruptFourCharacterTimesAfterArrival) {
    uart.write(Uart::interrupt_enable, Uart::ier_received_data);
    receive({'a', 'b'});
    run_for(2 * ct);  // both waiting, below the trigger of 14
    // The wait counts from the arrival of 'b' at 2 character times, so the time-out falls due at
    // 6.
    run_for(4 * ct - 1);
    EXPECT_FALSE(uart.irq_line());
    run_for(1);
    EXPECT_TRUE(uart.irq_line());
    EXPECT_EQ(iir(), Uart::iir_character_timeout | Uart::iir_fifos_on);
    EXPECT_EQ(rbr(), 'a');
    EXPECT_FALSE(uart.irq_line()) << "a read ends the time-out";
    // The read restarts the wait for the byte still waiting.
    run_for(4 * ct - 1);
    EXPECT_FALSE(uart.irq_line());
    run_for(1);
    EXPECT_TRUE(uart.irq_line());
    EXPECT_EQ(rbr(), 'b');
    run_for(100 * ct);
    EXPECT_FALSE(uart.irq_line()) << "no time-out with the FIFO empty";
}

TEST_F(UartTest, ArrivalsKeepPuttingTheTimeoutOff) {
    uart.write(Uart::interrupt_enable, Uart::ier_received_data);
    receive_count(13);
    // Thirteen bytes stay one below the trigger. The last arrives at 13 character times, so the
    // time-out is due at 17; counted from the first byte it would have come at 5.
    run_for(13 * ct + 4 * ct - 1);
    EXPECT_FALSE(uart.irq_line());
    run_for(1);
    EXPECT_TRUE(uart.irq_line());
}

TEST_F(UartTest, Out2GatesTheInterruptLine) {
    uart.write(Uart::interrupt_enable, Uart::ier_received_data);
    uart.write(Uart::interrupt_id, 0x07);  // trigger 1
    uart.write(Uart::modem_control, dtr_rts_out2 & ~Uart::mcr_out2);
    receive({'x'});
    run_for(ct);
    EXPECT_FALSE(uart.irq_line());
    EXPECT_EQ(iir(), Uart::iir_received_data | Uart::iir_fifos_on) << "pending all the same";
    uart.write(Uart::modem_control, dtr_rts_out2);
    EXPECT_TRUE(uart.irq_line());
    // The byte is still unread, so it is the loss of the enable bit that drops the line.
    uart.write(Uart::interrupt_enable, 0);
    EXPECT_FALSE(uart.irq_line());
}

TEST_F(UartTest, TransmitterEmptyInterruptUntilIdentified) {
    // The transmitter is already idle, so enabling the interrupt raises it at once, with no byte
    // sent.
    uart.write(Uart::interrupt_enable, Uart::ier_transmitter_empty);
    EXPECT_TRUE(uart.irq_line());
    EXPECT_EQ(iir(), Uart::iir_transmitter_empty | Uart::iir_fifos_on);
    EXPECT_FALSE(uart.irq_line());
    uart.write(Uart::data, 'k');
    run_for(ct - 1);
    EXPECT_FALSE(uart.irq_line());
    run_for(1);
    EXPECT_TRUE(uart.irq_line());
}

TEST(PicTest, MaskInServiceAndEndOfInterrupt) {
    sim::Pic pic;
    constexpr int irq3 = 3;
    EXPECT_EQ(pic.read(sim::Pic::mask), sim::Pic::power_on_mask);
    EXPECT_FALSE(pic.deliverable(irq3)) << "IRQ 3 is masked at power-on";
    // A set bit masks its line, so clearing bit 3 lets IRQ 3 through.
    pic.write(sim::Pic::mask, sim::Pic::power_on_mask & ~0x08);
    EXPECT_TRUE(pic.deliverable(irq3));
    pic.acknowledge(irq3);
    EXPECT_FALSE(pic.deliverable(irq3)) << "no second IRQ 3 while one is in service";
    // Selects what later command reads return. The choice outlasts the end of interrupt, so the
    // last read shows the in-service bits gone back to 0.
    pic.write(sim::Pic::command, sim::Pic::read_in_service);
    EXPECT_EQ(pic.read(sim::Pic::command), 0x08);
    pic.write(sim::Pic::command, sim::Pic::non_specific_eoi);
    EXPECT_TRUE(pic.deliverable(irq3));
    EXPECT_EQ(pic.read(sim::Pic::command), 0);
}

TEST(PicTest, HigherPriorityInServiceHoldsIrq3Back) {
    sim::Pic pic;
    pic.write(sim::Pic::mask, 0);
    pic.acknowledge(0);
    EXPECT_FALSE(pic.deliverable(3));
    // Acknowledged although not deliverable, to get both in service. The first end of interrupt
    // then closes IRQ 0, the higher priority, and IRQ 3 still blocks itself until the second.
    pic.acknowledge(3);
    pic.write(sim::Pic::command, sim::Pic::non_specific_eoi);  // ends IRQ 0 first
    EXPECT_FALSE(pic.deliverable(3));
    pic.write(sim::Pic::command, sim::Pic::non_specific_eoi);
    EXPECT_TRUE(pic.deliverable(3));
}

// A fresh UART set up as the program sets it, for a table of cases each on its own line.
struct FreshUart : UartTest {
    // GoogleTest does not run SetUp on an object a test builds itself, so the constructor calls
    // it.
    FreshUart() { SetUp(); }
    // TestBody is pure virtual in the base class; without this override no FreshUart could be
    // created.
    void TestBody() override {}
    using UartTest::ct;
    using UartTest::receive;
    using UartTest::receive_count;
    using UartTest::run_for;
    using UartTest::uart;
};

// The idle skip takes a read the device calls quiet for one that leaves it as it was. Each of
// these reads changes what the next one gives, so none may be called quiet.
TEST(UartQuietReads, AReadThatChangesTheNextOneIsNotQuiet) {
    struct Case {
        const char* what;
        void (*set_up)(FreshUart&);
        int offset;
    };
    const Case cases[] = {
        {"receive buffer holding two bytes",
         [](FreshUart& line) {
             // Two different bytes are needed: with one, the second read would repeat it from the
             // empty buffer and look unchanged.
             line.receive({'a', 'b'});
             line.run_for(2 * line.ct);
         },
         Uart::data},
        {"transmitter-empty interrupt waiting to be identified",
         [](FreshUart& line) {
             line.uart.write(Uart::interrupt_enable, Uart::ier_transmitter_empty);
         },
         Uart::interrupt_id},
        {"carrier cycle waiting to be read",
         [](FreshUart& line) {
             // Must come before the byte, since the modem status shows the cycle when the first
             // byte after it is next to be read.
             line.uart.carrier_cycled();
             line.receive({'a'});
             line.run_for(line.ct);
         },
         Uart::modem_status},
        {"overrun waiting to be reported",
         [](FreshUart& line) {
             // One more than the sixteen the FIFO holds, so the last byte causes the overrun.
             line.receive_count(17);
             line.run_for(17 * line.ct);
         },
         Uart::line_status},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FreshUart line;
        c.set_up(line);
        // Asked before the first read, which would use up the very condition being tested.
        EXPECT_FALSE(line.uart.read_is_quiet(c.offset));
        const std::uint8_t first = line.uart.read(c.offset);
        EXPECT_NE(line.uart.read(c.offset), first);
    }
}

}  // namespace
