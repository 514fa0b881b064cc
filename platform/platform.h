// The operating-system and firmware services the controller program uses: byte-wide ports,
// the printer service that carries the operator display and the keypad, the clock tick,
// delays, time of day, interrupt vectors and the interrupt flag, the files on drive F and the
// console. Controller code reaches the machine through nothing else, so that a port to another
// machine replaces only what lies behind this header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace dos {

std::uint8_t inportb(int port);
void outportb(int port, std::uint8_t value);

// Printer service (interrupt 17h). Returns AH. Function 0 prints the character AL; function 3
// with AL = 1 is the controller firmware's keypad read (AH = key number, 0 for none).
int bios_printer(int function, int al, int port);

// Clock ticks since power-on, 1 193 180 / 65 536 (about 18.2) per second.
long clock_ticks();
constexpr double ticks_per_second = 1193180.0 / 65536.0;

void delay_ms(unsigned milliseconds);
void sleep_s(unsigned seconds);

// The time-of-day record of the operating system.
struct time {
    unsigned char ti_min;
    unsigned char ti_hour;
    unsigned char ti_hund;
    unsigned char ti_sec;
};
void gettime(time* now);
void settime(const time* now);

using interrupt_handler = void (*)();
interrupt_handler getvect(int vector);
void setvect(int vector, interrupt_handler handler);
void disable();  // interrupt flag off
void enable();   // interrupt flag on

// "f:NAME" as a path in the data folder; empty for anything but a plain name on drive F.
std::string drive_path(std::string_view dos_name);
// Text-mode files on drive F: CR LF on disk, LF in memory. A write replaces the file whole or
// not at all.
enum class file_read {
    whole,      // `text` holds the file
    missing,    // nothing of that name: `text` is left as it was
    failed,     // something of that name that cannot be read (not a plain file, a read error)
    too_large,  // a file of more than `largest` bytes on the disk, left unread
};
file_read read_text_file(std::string_view dos_name, std::string& text, std::size_t largest);
bool write_text_file(std::string_view dos_name, std::string_view text);
// Sets what is there under the name aside, whole and under a name of its own that says it is
// damaged and that nothing writes over, so that the next write of the file cannot lose it; the
// console and the operator are told, with `why` ("holds a value that cannot be read").
void keep_damaged_file(std::string_view dos_name, std::string_view why);

// The controller's console (its standard output).
void console_write(std::string_view text);

}  // namespace dos
