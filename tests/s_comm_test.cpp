// The COM2 driver on the simulated machine: the receive handler filling cStr through real
// interrupts, the polled operations, sending, and the interrupt routines.
#include "remote/s_comm.h"

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/state.h"
#include "platform/platform.h"
#include "support/fixture.h"

namespace {

// The controller's port and vector are where the simulated machine has its UART.
static_assert(com2_base == sim::Uart::base);
// The tests install handlers on com2_vector while the simulated UART raises uart_vector. If the
// two differed, received bytes would call a routine that no test had put there.
static_assert(com2_vector == sim::Machine::uart_vector);
// The interrupt controller's mask has one bit per line, so IRQ 3 is 1 << 3 = 0x08. A set bit holds
// the line off and a cleared bit lets it through.
constexpr std::uint8_t irq3_bit = 0x08;
constexpr char STX = 0x02;
constexpr char ETX = 0x03;

using namespace std::string_literals;

// Does nothing when called, because only its address matters: it goes into oldportlist, and
// Interrup_back has to write that same address back to the vector.
void firmware_handler() {}

// Drives one cSerial_Comm against the simulated UART and records what reaches the PC. SetUp only
// builds the driver and programs no port, so a test first calls one of the two start functions, or
// Initial itself.
class SerialCommTest : public MachineTest {
  protected:
    // The base class goes first because the listener below is hung on its machine.
    void SetUp() override {
        MachineTest::SetUp();
        // Byte and arrival time are stored together, so index i in host_got and in host_times is
        // the same byte.
        machine->events.byte_to_pc.add([this](std::uint8_t byte) {
            host_got.push_back(static_cast<char>(byte));
            host_times.push_back(machine->clock.now());
        });
        COM = std::make_unique<cSerial_Comm>(com2_base, com2_baud);
    }

    // As start-up leaves the port, then in interrupt mode as a listening screen puts it.
    void start_interrupt_mode() {
        // The receive interrupt stays off while the vector changes hands, so no byte can reach the
        // former handler or a half-prepared one. The former vector must be saved before setvect
        // overwrites it, since Interrup_back restores it from oldportlist.
        COM->Initial();
        Interrup_disable();
        oldportlist = dos::getvect(com2_vector);
        dos::setvect(com2_vector, PORTcom2);
        Interrup_enable();
    }
    // With the receive interrupt off, arriving bytes stay in the UART until the driver polls for
    // them. Tests in this mode queue bytes straight on the UART, because pc_sends would wait for a
    // handler to empty it.
    void start_polled_mode() {
        COM->Initial();
        Interrup_disable();
    }

    // The PC sends these bytes; time passes until the UART holds none of them any more.
    void pc_sends(std::string_view bytes) {
        // All bytes are queued at once; the simulated line then delivers them at its own character
        // rate.
        for (char c : bytes) machine->uart.receive(static_cast<std::uint8_t>(c));
        // Messages shorter than the receive trigger of 14 reach the handler only through the
        // FIFO's timeout, so the loop waits for an empty receiver as well as an idle line. The
        // limit of 100000 slices of 1 ms is 100 s of simulated time; the longest input here, 3000
        // bytes at about 1.04 ms each, needs little more than 3 s.
        for (int slices = 0; slices < 100000; ++slices) {
            if (machine->uart.line_backlog() == 0 && machine->uart.received_waiting() == 0) break;
            machine->spend(sim::ms);
        }
    }
    // Takes a fixed number of bytes and does not stop at a NUL, so cleared cells and remains of
    // earlier messages can be compared too.
    std::string head(std::size_t length) const { return std::string(cStr, length); }

    std::unique_ptr<cSerial_Comm> COM;
    std::string host_got;
    std::vector<sim::Nanos> host_times;
};

// Covers both message forms: a frame from STX to ETX, and a short message of three bytes starting
// with c or C. The third byte of a short message is judged before its role as ETX, so "CQ" plus
// ETX is dropped, while "c" plus ETX ends early and counts as received.
TEST_F(SerialCommTest, HandlerGathersMessages) {
    struct Case {
        const char* name;
        std::string input;
        int str_flag;
        std::string stored;  // at the start of cStr
        // 1 while a message is being gathered, 0 between messages.
        int open;            // iFlag
        // Where the next byte would be stored: after STX, A and B of an open frame it is 3, and
        // after a finished or dropped message it is back at 0.
        int next_index;      // iBuffin
    } cases[] = {
        {"command frame", "\002C\037Stop\003"s, 1, "\002C\037Stop\003"s, 0, 0},
        {"query", "cqy", 1, "cqy", 0, 0},
        {"clear, upper case", "CLR", 1, "CLR", 0, 0},
        {"wrong third byte", "CQX", 0, "CQX", 0, 0},
        {"ETX as third byte of a short message", "CQ\003"s, 0, "CQ\003"s, 0, 0},
        {"ETX ends a short message early", "c\003"s, 1, "c\003"s, 0, 0},
        {"NULs between messages", "\000\000cqy\000"s, 1, "cqy", 0, 0},
        {"other bytes outside a message", "xyz", 0, std::string(3, '\0'), 0, 0},
        {"STX inside a frame", "\002A\002B\003"s, 1, "\002A\002B\003"s, 0, 0},
        {"frame still open", "\002AB"s, 0, "\002AB"s, 1, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The handler keeps its state in globals, so each case needs a fresh start. The case "xyz"
        // depends on it, as it expects cStr to hold nothing but NULs.
        power_on();
        start_interrupt_mode();
        pc_sends(c.input);
        EXPECT_EQ(iStrFlag, c.str_flag);
        EXPECT_EQ(head(c.stored.size()), c.stored);
        EXPECT_EQ(iFlag, c.open);
        EXPECT_EQ(iBuffin, c.next_index);
    }
}

// A short message with a wrong third byte ends the gathering but neither sets nor clears iStrFlag,
// so the flag raised by "cqy" is still up afterwards.
TEST_F(SerialCommTest, DroppedShortMessageLeavesAWaitingFlagAlone) {
    start_interrupt_mode();
    pc_sends("cqy");
    pc_sends("CQX");
    EXPECT_EQ(iStrFlag, 1);
    EXPECT_EQ(iFlag, 0);
    EXPECT_EQ(iBuffin, 0);
}

// The handler writes from index 0 again and clears nothing. The first message has 9 bytes and
// "cqy" covers three of them, which leaves "Start" and ETX in place.
TEST_F(SerialCommTest, SecondMessageReplacesTheFirst) {
    start_interrupt_mode();
    pc_sends("\002C\037Start\003"s);
    pc_sends("cqy");
    EXPECT_EQ(iStrFlag, 1);
    // Bytes of the longer first message lie behind the second.
    EXPECT_EQ(head(9), "cqyStart\003"s);
}

// The buffer takes 2500 bytes: a frame of 2500 has its ETX at index 2499 and is accepted, while
// the ETX of a frame of 2501 would need index 2500. A dropped frame also lowers the flag of the
// message it has overwritten.
TEST_F(SerialCommTest, MessageTooLongForTheBufferIsDroppedWhole) {
    struct Case {
        int length;  // STX, filler, ETX
        int str_flag;
    } cases[] = {{2499, 1}, {2500, 1}, {2501, 0}, {3000, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        power_on();
        start_interrupt_mode();
        pc_sends("cqy");  // waiting, and written over by the long one
        // A filler of queries: none may come through as a message of its own.
        std::string frame(1, STX);
        while (static_cast<int>(frame.size()) < c.length - 1) frame += "cqy"[frame.size() % 3];
        frame += ETX;
        pc_sends(frame);
        EXPECT_EQ(iStrFlag, c.str_flag);
        EXPECT_EQ(iFlag, 0);
        EXPECT_EQ(iBuffin, 0);
        EXPECT_EQ(cStr[0], STX);
        if (c.length <= receive_buffer_size)
            EXPECT_EQ(cStr[c.length - 1], ETX);
        else
            EXPECT_NE(cStr[receive_buffer_size - 1], ETX);
        // The handler looks for messages again after the long one.
        pc_sends("CLR");
        EXPECT_EQ(iStrFlag, 1);
        EXPECT_EQ(head(3), "CLR");
    }
}

// A successful take copies the message, ends it with a NUL, lowers iStrFlag and zeroes the head of
// cStr. The interrupt mask must come back as it was found.
TEST_F(SerialCommTest, TakeMessageCopiesAndClearsTheHead) {
    start_interrupt_mode();
    char taken[40];
    std::memset(taken, 'z', sizeof taken);
    EXPECT_EQ(take_message(taken, sizeof taken), 0);
    EXPECT_EQ(taken[0], 'z') << "nothing waiting: nothing copied";

    pc_sends("\002C\037Zero\003"s);
    const std::uint8_t mask_before = machine->pic.mask_value();
    EXPECT_EQ(take_message(taken, sizeof taken), 1);
    EXPECT_EQ(std::string(taken), "\002C\037Zero\003"s);
    EXPECT_EQ(iStrFlag, 0);
    EXPECT_EQ(head(20), std::string(20, '\0'));
    EXPECT_EQ(machine->pic.mask_value(), mask_before);

    pc_sends("cqy");
    char small[3];
    EXPECT_EQ(take_message(small, sizeof small), 1);
    EXPECT_EQ(std::string(small), "cq") << "cut to the destination, terminated";
}

TEST_F(SerialCommTest, TakeMessageHoldsOffAByteArrivingDuringTheCopy) {
    start_interrupt_mode();
    pc_sends("\002C\037Stop\003"s);
    // Writing the FIFO control register also empties the FIFOs, which is harmless here because
    // pc_sends has already waited for them to drain.
    dos::outportb(com2_base + 2, 0x07);  // receive trigger 1: the next byte interrupts at once
    machine->uart.receive('c');
    // Let time run to just before the byte lands, so that it lands inside take_message once
    // IRQ 3 is masked.
    const sim::Nanos lands = machine->clock.next_event_time();
    // Stops one and a half port accesses before the byte lands. The port accesses with which
    // take_message masks IRQ 3 use up that time, so the byte arrives during the copy and not
    // before the call.
    machine->spend(lands - machine->clock.now() - 3 * machine->costs.port / 2);
    ASSERT_EQ(machine->uart.received_waiting(), 0u);
    char taken[20] = {};
    EXPECT_EQ(take_message(taken, sizeof taken), 1);
    EXPECT_EQ(std::string(taken), "\002C\037Stop\003"s);
    // The handler took the byte once the mask was back.
    EXPECT_EQ(iFlag, 1);
    // The held-off byte starts a new message at index 0, after the old one was copied and cleared;
    // had it come in during the copy, it would have replaced the STX.
    EXPECT_EQ(cStr[0], 'c');
}

// The second frame has overwritten the start of the waiting one, so the take returns 0 and lowers
// the flag. It must leave the open frame alone: the bytes already gathered are still needed when
// "art" and ETX complete it.
TEST_F(SerialCommTest, TakeMessageDropsAMessageTornByTheNext) {
    start_interrupt_mode();
    pc_sends("\002C\037Stop\003"s);
    pc_sends("\002C\037St"s);
    char taken[20] = {};
    EXPECT_EQ(take_message(taken, sizeof taken), 0);
    EXPECT_EQ(iStrFlag, 0);
    pc_sends("art\003"s);
    EXPECT_EQ(take_message(taken, sizeof taken), 1);
    EXPECT_EQ(std::string(taken), "\002C\037Start\003"s);
}

// Bytes before the STX are skipped. Storing then ends at an ETX with result 1, or at the given
// length with result 0: from "x", STX and "ABCDE" with length 5, STX and "ABCD" are stored and E
// is not.
TEST_F(SerialCommTest, GetStrTakesOneFrame) {
    struct Case {
        std::string input;
        int length;
        int result;
        std::string stored;
    } cases[] = {
        {"x\002ABCDE"s, 5, 0, "\002ABCD"s},
        {"\002A\003"s, 5, 1, "\002A\003"s},
        // An ETX before the STX is the tail of something else and ends nothing.
        {"\003\002Z\003"s, 5, 1, "\002Z\003"s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        power_on();
        start_polled_mode();
        for (char b : c.input) machine->uart.receive(static_cast<std::uint8_t>(b));
        char buffer[12];
        // The filler 0x7F occurs in no input, so a stray byte or an added NUL behind the stored
        // text shows up.
        std::memset(buffer, 0x7F, sizeof buffer);
        EXPECT_EQ(COM->Get_str(buffer, c.length), c.result);
        EXPECT_EQ(std::string(buffer, c.stored.size()), c.stored);
        EXPECT_EQ(buffer[c.stored.size()], 0x7F) << "nothing stored behind, no NUL added";
    }
}

// The result is the received byte itself, or 'e' for the key, so a caller cannot tell a received
// 0x65 from the E key. Other keys do not end the wait: in "1e" the 1 is passed over.
TEST_F(SerialCommTest, WaitEnqEndsOnAnyByteOrTheEKey) {
    struct Case {
        const char* name;
        const char* keys;
        std::string line;
        char result;
    } cases[] = {
        {"ENQ", "", "\x05", 0x05},
        {"other byte", "", "A", 'A'},
        {"byte 0x65 as the E key", "", "e", 'e'},
        {"E key", "1e", "", 'e'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        power_on();
        start_polled_mode();
        press(c.keys);
        for (char b : c.line) machine->uart.receive(static_cast<std::uint8_t>(b));
        EXPECT_EQ(COM->WaitENQ(), c.result);
    }
}

// Wait_Read reads the data register once to drop a stale byte, then waits for a new byte or the E
// key. It returns 1 without fetching the new byte, so bit 0 of the line status register (data
// ready) is still set.
TEST_F(SerialCommTest, WaitReadLeavesTheByteThatEndedTheWait) {
    start_polled_mode();
    machine->uart.receive('a');  // stale: dropped by the first read
    machine->spend(2 * sim::ms);
    machine->uart.receive('b');
    EXPECT_EQ(COM->Wait_Read(), 1);
    EXPECT_TRUE(dos::inportb(com2_base + 5) & 0x01);
    EXPECT_EQ(COM->Getport_R_stat(), 'b');
    EXPECT_EQ(COM->Getport_R_stat(), 'b') << "nothing new: the register's last byte";
    press("e");
    EXPECT_EQ(COM->Wait_Read(), 'e');
}

TEST_F(SerialCommTest, SendChrPutsTheNulOnTheWireAndPacesEachByte) {
    start_polled_mode();
    // The literal is split because a hex escape takes in all hex digits that follow: "\x1FFull"
    // would swallow the F of "Full".
    const char frame[] =
        "\x02"
        "c\x1F"
        "Full\x1F\x03";
    // The length includes the terminating NUL, so ten bytes go out for nine characters.
    COM->Send_chr(frame, static_cast<int>(std::strlen(frame)) + 1);
    machine->spend(5 * sim::ms);
    EXPECT_EQ(host_got, "\002c\037Full\037\003\000"s);
    // A character takes about 1.04 ms on the line and the driver waits 2 ms more, so arrivals lie
    // at least about 3.04 ms apart.
    const sim::Nanos per_byte = machine->uart.character_time() + 2 * sim::ms;
    for (std::size_t i = 1; i < host_times.size(); ++i)
        EXPECT_GE(host_times[i] - host_times[i - 1], per_byte) << "byte " << i;
}

TEST_F(SerialCommTest, SendStr1SendsTheReportLine) {
    start_polled_mode();
    const char line[] = "0,1234\n\r";
    EXPECT_EQ(COM->Send_Str1(line, static_cast<int>(std::strlen(line)) + 1), 1);
    machine->spend(5 * sim::ms);
    EXPECT_EQ(host_got, "0,1234\012\015\000"s);
}

TEST_F(SerialCommTest, ReplyAckGoesOutAtOnce) {
    start_polled_mode();
    const sim::Nanos before = machine->clock.now();
    COM->ReplyACK();
    // At most one port access: the ACK is written without polling the line status or pausing
    // first.
    EXPECT_LE(machine->clock.now() - before, machine->costs.port);
    machine->spend(2 * sim::ms);
    EXPECT_EQ(host_got, "\x06");
}

// The divisor shares its two port addresses with the data and interrupt enable registers, chosen
// by a bit in the line control register. With that bit clear, the low byte 12 would be transmitted
// and the high byte 0 would wipe the interrupt enable, which is what the last checks look for.
TEST_F(SerialCommTest, ConstructorTouchesNoPortAndInitialSetsTheLine) {
    const sim::Nanos before = machine->clock.now();
    cSerial_Comm second(com2_base, com2_baud);
    EXPECT_EQ(machine->clock.now(), before) << "a port access costs time";

    dos::outportb(com2_base + 1, 0x01);  // Initial leaves the interrupt enable alone
    machine->uart.receive('s');
    machine->spend(2 * sim::ms);  // a stale byte, cleared with the FIFO
    COM->Initial();
    sim::Uart& uart = machine->uart;
    EXPECT_EQ(uart.divisor(), 12);
    EXPECT_EQ(uart.line_control_value(), 0x0A);
    // Divisor 12 gives 115200 / 12 = 9600 baud. Line control 0x0A means 7 data bits with parity
    // and one stop bit, 10 bits with the start bit: 10 / 9600 s = 1,041,666 ns.
    EXPECT_EQ(uart.character_time(), 1'041'666);
    EXPECT_TRUE(uart.fifos_enabled());
    EXPECT_EQ(uart.trigger_level(), 14u);
    EXPECT_EQ(uart.modem_control_value(), 0x0B);
    EXPECT_EQ(uart.received_waiting(), 0u);
    EXPECT_EQ(dos::inportb(com2_base + 1), 0x01);
    machine->spend(10 * sim::ms);
    EXPECT_TRUE(host_got.empty()) << "a divisor byte went out as data";
}

// Interrup_disable switches off only the UART's own interrupt enable and leaves IRQ 3 unmasked.
// Interrup_back goes further: it masks IRQ 3 again and returns the vector to oldportlist.
TEST_F(SerialCommTest, InterruptRoutinesSwitchTheReceiveInterrupt) {
    COM->Initial();
    const std::uint8_t power_on_mask = machine->pic.mask_value();
    ASSERT_TRUE(power_on_mask & irq3_bit);

    Interrup_enable();
    EXPECT_EQ(machine->pic.mask_value(), power_on_mask & ~irq3_bit) << "only IRQ 3 unmasked";
    EXPECT_EQ(dos::inportb(com2_base + 1), 0x01);
    EXPECT_TRUE(machine->interrupt_flag);

    Interrup_disable();
    EXPECT_EQ(dos::inportb(com2_base + 1), 0x00);
    EXPECT_EQ(machine->pic.mask_value(), power_on_mask & ~irq3_bit) << "mask left alone";
    EXPECT_TRUE(machine->interrupt_flag);

    oldportlist = firmware_handler;
    dos::setvect(com2_vector, PORTcom2);
    Interrup_enable();
    Interrup_back();
    EXPECT_EQ(dos::inportb(com2_base + 1), 0x00);
    EXPECT_EQ(machine->pic.mask_value(), power_on_mask);
    EXPECT_EQ(dos::getvect(com2_vector), oldportlist);
}

TEST_F(SerialCommTest, PolledModeTakesNoInterrupt) {
    start_interrupt_mode();
    Interrup_disable();
    machine->uart.receive('c');
    machine->uart.receive('q');
    // Two characters need about 2.1 ms, so 50 ms also leaves ample room for a FIFO timeout, had
    // the interrupt been on.
    machine->spend(50 * sim::ms);
    EXPECT_EQ(iFlag, 0);
    EXPECT_EQ(machine->uart.received_waiting(), 2u) << "the bytes wait for a polled read";
}

}  // namespace
