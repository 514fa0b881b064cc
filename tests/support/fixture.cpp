/*
 * Builds and tears down the simulated machine that tests run controller code on. SetUp makes a
 * data folder, creates the machine, binds it to the platform layer and only then powers on;
 * TearDown undoes this in reverse. The remaining helpers feed keys and files into that machine or
 * read its display and drive.
 */
#include "support/fixture.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "core/state.h"
#include "devices/ctcard.h"
#include "platform/binding.h"
#include "remote/s_comm.h"

std::filesystem::path make_temp_folder(std::string_view stem) {
    // The process id separates concurrent test programs and the counter separates calls within
    // one, as in stem-4711-0 and then stem-4711-1.
    static std::atomic<int> made{0};
    auto folder =
        std::filesystem::temp_directory_path() /
        (std::string(stem) + "-" + std::to_string(::getpid()) + "-" + std::to_string(made++));
    // An earlier process with the same id may have left a folder of this name.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

void SerialLineTest::SetUp() {
    MachineTest::SetUp();
    COM = std::make_unique<cSerial_Comm>(com2_base, com2_baud);
    COM->Initial();
    Interrup_disable();
    dos::setvect(com2_vector, PORTcom2);
    vlv.init();
    machine->events.byte_to_pc.add([this](std::uint8_t byte) { host += static_cast<char>(byte); });
}

void SerialLineTest::TearDown() {
    // The port object goes while the machine is still bound, since the base TearDown unbinds and
    // destroys it.
    COM.reset();
    MachineTest::TearDown();
}

void MachineTest::SetUp() {
    data_dir = make_temp_folder("seedcounter-test");
    machine = std::make_unique<sim::Machine>(data_dir);
    machine->checkpoint = [this] { stop_at_time_limit(); };
    dos::bind(machine.get());
    power_on();
}

void MachineTest::stop_at_time_limit() const {
    // Reaching the limit exactly already stops the program. The default limit prints as "600.000
    // s".
    if (machine->clock.now() < simulated_time_limit) return;
    char limit[32];
    std::snprintf(limit, sizeof limit, "%.3f s",
                  static_cast<double>(simulated_time_limit) / sim::sec);
    std::string message = std::string("the program was still running after ") + limit +
                          " of simulated time (waiting for a key nobody pressed?); display:";
    for (int n = 1; n <= 4; ++n) message += "\n  |" + row(n) + "|";
    throw SimulatedTimeLimit(message);
}

void MachineTest::TearDown() {
    dos::bind(nullptr);
    machine.reset();
    std::error_code ignored;
    // The error_code overload does not throw, so a failed removal does not fail the test.
    std::filesystem::remove_all(data_dir, ignored);
}

void MachineTest::press(std::string_view keys) {
    for (char key : keys) machine->keypad.press(sim::KeypadQueue::key_number(key));
}

void MachineTest::press_after(sim::Nanos delay, char key) {
    machine->clock.after(delay, [this, key] { press(std::string(1, key)); });
}

std::string MachineTest::row(int n) const {
    return machine->display.row_trimmed(n);
}

std::vector<std::uint8_t>& MachineTest::record_display() {
    machine->display.recording = true;
    machine->display.recorded.clear();
    // The reference is to the machine's own vector: it keeps growing as the display is written and
    // is valid only while the machine lives.
    return machine->display.recorded;
}

std::string MachineTest::stored_file(std::string_view name) const {
    std::string bytes;
    machine->drive.read(std::string("f:") + std::string(name), bytes);
    return bytes;
}

void MachineTest::store_file(std::string_view name, std::string_view bytes) {
    machine->drive.write(std::string("f:") + std::string(name), bytes);
}
