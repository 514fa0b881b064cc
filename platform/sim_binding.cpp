// The platform services on the simulated machine. Every call costs virtual time and is a
// point at which due events run and a pending interrupt is delivered.
#include <cassert>

#include "platform/binding.h"
#include "platform/platform.h"
#include "sim/machine.h"

namespace dos {

namespace {

sim::Machine* machine = nullptr;

sim::Machine& m() {
    assert(machine && "platform used before a machine was bound");
    return *machine;
}

constexpr int print_character = 0;
constexpr int keypad_read = 3;

std::string to_disk(std::string_view text) {
    std::string disk;
    disk.reserve(text.size() + text.size() / 8);
    for (char c : text) {
        if (c == '\n') disk.push_back('\r');
        disk.push_back(c);
    }
    return disk;
}

std::string from_disk(std::string_view disk) {
    std::string text;
    text.reserve(disk.size());
    for (std::size_t i = 0; i < disk.size(); ++i) {
        if (disk[i] == '\r' && i + 1 < disk.size() && disk[i + 1] == '\n') continue;
        text.push_back(disk[i]);
    }
    return text;
}

}  // namespace

void bind(sim::Machine* bound) {
    machine = bound;
}

std::uint8_t inportb(int port) {
    return m().in(port);
}

void outportb(int port, std::uint8_t value) {
    m().out(port, value);
}

int bios_printer(int function, int al, int port) {
    int ah = 0x90;  // printer selected, not busy
    if (port == 0 && function == print_character)
        m().display.receive(static_cast<std::uint8_t>(al));
    if (port == 0 && function == keypad_read && al == 1) ah = m().keypad.take();
    m().spend(m().costs.bios);
    return ah;
}

long clock_ticks() {
    m().spend(m().costs.clock_read);
    return m().clock_ticks();
}

void delay_ms(unsigned milliseconds) {
    m().spend(static_cast<sim::Nanos>(milliseconds) * sim::ms);
}

void sleep_s(unsigned seconds) {
    m().spend(static_cast<sim::Nanos>(seconds) * sim::sec);
}

void gettime(time* now) {
    std::int64_t t = m().time_of_day_hundredths();
    now->ti_hund = static_cast<unsigned char>(t % 100);
    now->ti_sec = static_cast<unsigned char>(t / 100 % 60);
    now->ti_min = static_cast<unsigned char>(t / 6000 % 60);
    now->ti_hour = static_cast<unsigned char>(t / 360000);
    m().spend(m().costs.bios);
}

void settime(const time* now) {
    m().set_time_of_day_hundredths(((now->ti_hour * 60LL + now->ti_min) * 60 + now->ti_sec) * 100 +
                                   now->ti_hund);
    m().spend(m().costs.bios);
}

interrupt_handler getvect(int vector) {
    m().spend(m().costs.bios);
    return m().vector(vector);
}

void setvect(int vector, interrupt_handler handler) {
    m().set_vector(vector, handler);
    m().spend(m().costs.bios);
}

void disable() {
    m().interrupt_flag = false;
    m().spend(m().costs.port);
}

void enable() {
    // As on the processor, an interrupt is taken only after the instruction that follows.
    m().interrupt_flag = true;
}

std::string drive_path(std::string_view dos_name) {
    return m().drive.resolve(dos_name).string();
}

bool read_text_file(std::string_view dos_name, std::string& text) {
    std::string disk;
    bool ok = m().drive.read(dos_name, disk);
    if (ok) text = from_disk(disk);
    m().spend(m().costs.file);
    return ok;
}

bool write_text_file(std::string_view dos_name, std::string_view text) {
    bool ok = m().drive.write(dos_name, to_disk(text));
    // The controller does not look at the outcome; the operating system says it, as DOS would.
    if (!ok && !m().drive.resolve(dos_name).empty())
        m().console.write("drive F: " + m().drive.last_failure() + "; the old file is kept\n");
    m().spend(m().costs.file);
    return ok;
}

void console_write(std::string_view text) {
    m().console.write(text);
    m().spend(m().costs.console);
}

}  // namespace dos
