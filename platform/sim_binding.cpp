// The platform services on the simulated machine. Every call costs virtual time and is a
// point at which due events run and a pending interrupt is delivered.
#include <cassert>
#include <cstdint>

#include "platform/binding.h"
#include "platform/platform.h"
#include "sim/machine.h"

namespace dos {

namespace {

// The one machine all services below act on, null until bind sets it and not owned here. Most
// services follow one of two patterns. Those that alter something act first, then call
// mark_changed, spend and note_change. Those that only look or wait end with note_quiet, giving
// the service, its argument, its answer and the call site, so that a repeated call can be
// recognized.
sim::Machine* machine = nullptr;

// Where in the program the service was called from: the idle skip tells a loop by it.
#define CALL_SITE reinterpret_cast<std::uintptr_t>(__builtin_return_address(0))

// bind must have been given a machine before any service is called; the assert checks this only in
// builds without NDEBUG.
sim::Machine& m() {
    assert(machine && "platform used before a machine was bound");
    return *machine;
}

constexpr int print_character = 0;
constexpr int keypad_read = 3;

// Puts a CR before each LF, so "a\nb" grows from 3 bytes to 4. A CR already in the text stays, and
// from_disk takes out just the added one, so text survives the round trip unchanged.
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
        // Drops a CR only when an LF follows directly; a lone CR, or one that ends the file, is
        // kept. The size test must come before the look at the next byte.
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
    // CALL_SITE must be expanded in the service itself: in a shared helper it would give an
    // address in this file, the same for every caller.
    return m().in(port, CALL_SITE);
}

void outportb(int port, std::uint8_t value) {
    m().out(port, value);
}

int bios_printer(int function, int al, int port) {
    sim::Machine& machine = m();
    int ah = 0x90;  // printer selected, not busy
    bool changed = false;
    if (port == 0 && function == print_character) {
        machine.display.receive(static_cast<std::uint8_t>(al));
        changed = true;
    }
    if (port == 0 && function == keypad_read && al == 1) {
        ah = machine.keypad.take();
        // A poll that finds no key returns 0 and counts as quiet; a key taken counts as a change.
        changed = ah != 0;
    }
    if (changed) machine.mark_changed();
    machine.spend(machine.costs.bios);
    if (changed)
        machine.note_change();
    else
        machine.note_quiet(sim::Machine::Service::printer, (port << 16) | (function << 8) | al, ah,
                           CALL_SITE);
    return ah;
}

long clock_ticks() {
    sim::Machine& machine = m();
    // The cost is paid before the read, so the ticks returned already include this call's own
    // time.
    machine.spend_before_read(machine.costs.clock_read);
    const long ticks = machine.clock_ticks();
    machine.note_quiet(sim::Machine::Service::clock_ticks, 0, ticks, CALL_SITE,
                       machine.next_tick());
    return ticks;
}

void delay_ms(unsigned milliseconds) {
    sim::Machine& machine = m();
    machine.spend(static_cast<sim::Nanos>(milliseconds) * sim::ms);
    machine.note_quiet(sim::Machine::Service::delay, static_cast<int>(milliseconds), 0, CALL_SITE);
}

void sleep_s(unsigned seconds) {
    sim::Machine& machine = m();
    machine.spend(static_cast<sim::Nanos>(seconds) * sim::sec);
    // Noted in milliseconds, as delay_ms does: sleep_s(2) leaves the same argument, 2000, as
    // delay_ms(2000).
    machine.note_quiet(sim::Machine::Service::delay, static_cast<int>(seconds) * 1000, 0,
                       CALL_SITE);
}

void gettime(time* now) {
    sim::Machine& machine = m();
    constexpr sim::Nanos hundredth = 10 * sim::ms;
    const std::int64_t t = machine.time_of_day_hundredths();
    // The next hundredth strictly after now: 25 ms gives 30 ms, and exactly 30 ms gives 40 ms. It
    // is worked out before the spend, so it belongs to the reading in t.
    const sim::Nanos next_hundredth = (machine.clock.now() / hundredth + 1) * hundredth;
    now->ti_hund = static_cast<unsigned char>(t % 100);
    now->ti_sec = static_cast<unsigned char>(t / 100 % 60);
    now->ti_min = static_cast<unsigned char>(t / 6000 % 60);
    // For 12:34:56.78, t is 4529678, which splits into 78, 56, 34 and 12. The hour has no
    // remainder step, so it stays within 0 to 23 only while t is below 8640000.
    now->ti_hour = static_cast<unsigned char>(t / 360000);
    machine.spend(machine.costs.bios);
    machine.note_quiet(sim::Machine::Service::time_of_day, 0, static_cast<long>(t), CALL_SITE,
                       next_hundredth);
}

void settime(const time* now) {
    sim::Machine& machine = m();
    // The inverse of the split in gettime; the fields are taken as they are, with no range check
    // here.
    machine.set_time_of_day_hundredths(
        ((now->ti_hour * 60LL + now->ti_min) * 60 + now->ti_sec) * 100 + now->ti_hund);
    machine.mark_changed();
    machine.spend(machine.costs.bios);
    machine.note_change();
}

interrupt_handler getvect(int vector) {
    sim::Machine& machine = m();
    machine.spend(machine.costs.bios);
    const interrupt_handler handler = machine.vector(vector);
    machine.note_quiet(sim::Machine::Service::vector_read, vector,
                       static_cast<long>(reinterpret_cast<std::uintptr_t>(handler)), CALL_SITE);
    return handler;
}

void setvect(int vector, interrupt_handler handler) {
    sim::Machine& machine = m();
    machine.set_vector(vector, handler);
    machine.mark_changed();
    machine.spend(machine.costs.bios);
    machine.note_change();
}

void disable() {
    sim::Machine& machine = m();
    // Cleared before the time is spent, so the cost of this call already passes with interrupts
    // off.
    machine.interrupt_flag = false;
    machine.spend(machine.costs.port);
    machine.note_quiet(sim::Machine::Service::interrupt_flag, 0, 0, CALL_SITE);
}

void enable() {
    // As on the processor, an interrupt is taken only after the instruction that follows.
    sim::Machine& machine = m();
    // No time is spent here, unlike in disable, since that would be a chance for delivery inside
    // this very call.
    machine.interrupt_flag = true;
    machine.note_quiet(sim::Machine::Service::interrupt_flag, 1, 0, CALL_SITE);
}

std::string drive_path(std::string_view dos_name) {
    return m().drive.resolve(dos_name).string();
}

file_read read_text_file(std::string_view dos_name, std::string& text, std::size_t largest) {
    std::string disk;
    const sim::DriveF::Read read = m().drive.read(dos_name, disk, largest);
    // The file is read into a local string first, so the caller's text is untouched unless the
    // whole file came in.
    if (read == sim::DriveF::Read::whole) text = from_disk(disk);
    m().spend(m().costs.file);
    m().note_change();  // the host's file may have changed meanwhile
    switch (read) {
        case sim::DriveF::Read::whole:
            return file_read::whole;
        case sim::DriveF::Read::missing:
            return file_read::missing;
        case sim::DriveF::Read::failed:
            return file_read::failed;
        case sim::DriveF::Read::too_large:
            break;
    }
    return file_read::too_large;
}

void keep_damaged_file(std::string_view dos_name, std::string_view why) {
    sim::Machine& machine = m();
    // A name that does not resolve to drive F ends the call at once, with no message and no time
    // spent.
    if (machine.drive.resolve(dos_name).empty()) return;
    std::string error;
    // An empty result means the file could not be set aside; error then supplies the reason for
    // the console line.
    const std::string aside = machine.drive.keep_aside(dos_name, error);
    const std::string name = machine.drive.resolve(dos_name).filename().string();
    machine.console.write(
        "drive F: " + name + " " + std::string(why) + "; " +
        (aside.empty() ? "cannot keep it aside: " + error : "kept aside as " + aside) + "\n");
    machine.mark_changed();
    machine.spend(machine.costs.file);
    machine.note_change();
}

bool write_text_file(std::string_view dos_name, std::string_view text) {
    bool ok = m().drive.write(dos_name, to_disk(text));
    // The controller does not look at the outcome; the operating system says it, as DOS would.
    if (!ok && !m().drive.resolve(dos_name).empty())
        m().console.write("drive F: " + m().drive.last_failure() + "; the old file is kept\n");
    // Marked and charged even when the write failed, as the console may have gained a line.
    m().mark_changed();
    m().spend(m().costs.file);
    m().note_change();
    return ok;
}

void console_write(std::string_view text) {
    m().console.write(text);
    m().mark_changed();
    m().spend(m().costs.console);
    m().note_change();
}

}  // namespace dos
