#include "remote/s_comm.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "console/keypad.h"
#include "core/state.h"
#include "platform/platform.h"
#include "remote/frames.h"

namespace {

// Register offsets from the UART's base port.
constexpr int interrupt_enable_offset = 1;  // divisor high byte while the latch is selected
constexpr int fifo_control_offset = 2;
constexpr int line_control_offset = 3;
constexpr int modem_control_offset = 4;
constexpr int line_status_offset = 5;
constexpr int modem_status_offset = 6;

constexpr long uart_clock_hz = 1843200;
constexpr std::uint8_t divisor_latch = 0x80;
constexpr std::uint8_t seven_odd_one = 0x0A;  // 7 data bits, parity on, odd, 1 stop bit
constexpr std::uint8_t fifo_on_cleared_trigger14 = 0xC7;
constexpr std::uint8_t dtr_rts_out2 = 0x0B;
constexpr std::uint8_t data_ready = 0x01;
constexpr std::uint8_t transmitter_empty = 0x40;
constexpr std::uint8_t carrier_changed = 0x08;  // delta data carrier detect
constexpr std::uint8_t received_data_interrupt = 0x01;
constexpr std::uint8_t no_interrupt = 0x00;
constexpr unsigned pause_before_byte_ms = 2;

// The handler and the interrupt routines use COM2's fixed ports, whatever base the object has.
constexpr int com2_receive = com2_base;
constexpr int com2_interrupt_enable = com2_base + interrupt_enable_offset;
constexpr int com2_modem_status = com2_base + modem_status_offset;
constexpr int pic_command = 0x20;
constexpr int pic_mask = 0x21;
constexpr std::uint8_t irq3_bit = 0x08;
constexpr std::uint8_t end_of_interrupt = 0x20;

constexpr int short_message_length = 3;
constexpr int cleared_head = 20;

bool starts_message(char c) {
    return c == STX || c == 'C' || c == 'c';
}
bool short_message_start(char c) {
    return c == 'C' || c == 'c';
}
bool short_message_end(char c) {
    return c == 'Y' || c == 'y' || c == 'R' || c == 'r';
}

void close_message() {
    iFlag = 0;
    iBuffin = 0;
}

// Stores c in the open message. A byte that does not fit drops the message whole: iBuffin
// stays at the end, so that nothing more is stored until its ETX, and the message that was
// waiting is lost already, since this one has written over it.
void store(char c) {
    if (iBuffin >= receive_buffer_size) {
        iStrFlag = 0;
        return;
    }
    cStr[iBuffin] = c;
    iBuffin = iBuffin + 1;
}

// Polls the line status and the keypad in turn until a byte is there or the E key is pressed;
// true for the key.
bool wait_for_byte_or_escape(int line_status, keypad& keys) {
    bool received = false;
    char key = 'x';
    do {
        received = dos::inportb(line_status) & data_ready;
        key = keys.get_char();
    } while (!received && key != 'e');
    return key == 'e';
}

}  // namespace

cSerial_Comm::cSerial_Comm(int iCombase, int iBaud_rate)
    : mAdd{iCombase, iCombase + line_control_offset, iCombase + line_status_offset},
      miDiviser(static_cast<int>(uart_clock_hz / (16L * iBaud_rate))),
      kp(new keypad) {}

cSerial_Comm::~cSerial_Comm() {
    delete kp;
}

void cSerial_Comm::Initial() {
    dos::outportb(mAdd.LineCtr_add, divisor_latch);
    dos::outportb(mAdd.Base_add, static_cast<std::uint8_t>(miDiviser & 0xFF));
    dos::outportb(mAdd.Base_add + interrupt_enable_offset,
                  static_cast<std::uint8_t>(miDiviser >> 8 & 0xFF));
    dos::outportb(mAdd.LineCtr_add, seven_odd_one);
    dos::outportb(mAdd.Base_add + fifo_control_offset, fifo_on_cleared_trigger14);
    dos::outportb(mAdd.Base_add + modem_control_offset, dtr_rts_out2);
}

void cSerial_Comm::Send_chr(const char* ch, int iLen) {
    for (int i = 0; i < iLen; ++i) {
        while (!(dos::inportb(mAdd.LineStat_add) & transmitter_empty)) {
        }
        dos::delay_ms(pause_before_byte_ms);
        dos::outportb(mAdd.Base_add, static_cast<std::uint8_t>(ch[i]));
    }
}

int cSerial_Comm::Send_Str1(const char* ch, int iLen) {
    Send_chr(ch, iLen);
    return 1;
}

int cSerial_Comm::Get_str(char* cBuf, int iLen) {
    int stored = 0;
    bool storing = false;
    bool ended = false;
    while (stored < iLen && !ended) {
        while (!(dos::inportb(mAdd.LineStat_add) & data_ready)) {
        }
        char c = static_cast<char>(dos::inportb(mAdd.Base_add));
        storing = storing || c == STX;
        // Bytes before the STX are dropped, an ETX among them too: it ends no frame.
        if (!storing) continue;
        cBuf[stored++] = c;
        ended = c == ETX;
    }
    return stored < iLen ? 1 : 0;
}

char cSerial_Comm::WaitENQ() {
    const bool escaped = wait_for_byte_or_escape(mAdd.LineStat_add, *kp);
    char byte = static_cast<char>(dos::inportb(mAdd.Base_add));
    return escaped ? 'e' : byte;
}

void cSerial_Comm::ReplyACK() {
    dos::outportb(mAdd.Base_add, ACK);
}

char cSerial_Comm::Wait_Read() {
    dos::inportb(mAdd.Base_add);
    return wait_for_byte_or_escape(mAdd.LineStat_add, *kp) ? 'e' : 1;
}

int cSerial_Comm::Getport_R_stat() {
    return static_cast<signed char>(dos::inportb(mAdd.Base_add));
}

void PORTcom2() {
    // The carrier dropped since the last byte: one PC closed the line and the next opened it.
    // What the first left half sent is no message of the second's (the remote screens forget
    // it at the handshake; the counting screens have none).
    if (dos::inportb(com2_modem_status) & carrier_changed) close_message();
    char c = static_cast<char>(dos::inportb(com2_receive));
    bool dropping = false;
    if (starts_message(c) || iFlag == 1) {
        dropping = iBuffin >= receive_buffer_size;
        iFlag = 1;
        store(c);
    }
    if (iBuffin == short_message_length && short_message_start(cStr[0])) {
        if (short_message_end(c)) iStrFlag = 1;
        close_message();
    }
    if (c == ETX && iFlag == 1) {
        // An overflowed message ends here too, but delivers nothing.
        if (!dropping) iStrFlag = 1;
        close_message();
    }
    dos::outportb(pic_command, end_of_interrupt);
    dos::enable();
}

void drop_open_message() {
    close_message();
}

void Interrup_enable() {
    dos::disable();
    std::uint8_t mask = dos::inportb(pic_mask);
    dos::outportb(pic_mask, static_cast<std::uint8_t>(mask & ~irq3_bit));
    dos::outportb(com2_interrupt_enable, received_data_interrupt);
    dos::enable();
}

void Interrup_disable() {
    dos::disable();
    dos::outportb(com2_interrupt_enable, no_interrupt);
    dos::enable();
}

void Interrup_back() {
    dos::outportb(com2_interrupt_enable, no_interrupt);
    std::uint8_t mask = dos::inportb(pic_mask);
    dos::outportb(pic_mask, static_cast<std::uint8_t>(mask | irq3_bit));
    dos::setvect(com2_vector, oldportlist);
}

int take_message(char* dest, int size) {
    std::uint8_t mask = dos::inportb(pic_mask);
    dos::outportb(pic_mask, static_cast<std::uint8_t>(mask | irq3_bit));
    int taken = 0;
    if (iStrFlag == 1 && iFlag == 1) {
        // A later message has begun over the waiting one: what is left of it is no message.
        iStrFlag = 0;
    } else if (iStrFlag == 1 && size > 0) {
        iStrFlag = 0;
        int length = std::min(size - 1, receive_buffer_size);
        std::memcpy(dest, cStr, static_cast<std::size_t>(length));
        dest[length] = '\0';
        std::memset(cStr, 0, cleared_head);
        taken = 1;
    }
    dos::outportb(pic_mask, mask);
    return taken;
}

int take_long_message(char* dest, int size) {
    dos::disable();
    // More than two characters: at least three before the first NUL.
    const bool long_enough = iStrFlag == 1 && strnlen(cStr, 3) == 3;
    const int taken = long_enough ? take_message(dest, size) : 0;
    dos::enable();
    return taken;
}
