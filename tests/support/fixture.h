// A fresh simulated machine bound to the platform, with the program's state at power-on and
// an empty data folder of its own. Controller code called from a test runs on the test's
// thread; keys it waits for must be queued first. A case whose program is still running when
// the machine's clock passes `simulated_time_limit` (it waits for a key nobody pressed, a
// seed that never comes) is stopped there and fails, naming the limit and showing the display.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "sim/machine.h"

class MachineTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Queues keypad characters ("12n", 'e' escape, 'n' enter, 'b' back-space ...).
    void press(std::string_view keys);
    // Presses `key` once `delay` of virtual time has passed from now.
    void press_after(sim::Nanos delay, char key);
    // Row n of the display, columns 1-40, trailing blanks dropped.
    std::string row(int n) const;
    // Starts recording the display's byte stream afresh and returns what it records.
    std::vector<std::uint8_t>& record_display();
    // A file on drive F as stored (CR LF included); empty when missing.
    std::string stored_file(std::string_view name) const;
    void store_file(std::string_view name, std::string_view bytes);

    std::filesystem::path data_dir;
    std::unique_ptr<sim::Machine> machine;
    // Simulated time after which the program is stopped; a case that runs longer sets its own.
    sim::Nanos simulated_time_limit = 10 * 60 * sim::sec;

  private:
    void stop_at_time_limit() const;
};

class cSerial_Comm;

// The machine with the program's serial port as start-up leaves it (COM2 programmed, its
// receive interrupt off, the handler on vector 0x0B) and the valve driven closed; what reaches
// the PC is collected in `host`.
class SerialLineTest : public MachineTest {
  protected:
    void SetUp() override;
    void TearDown() override;

    std::unique_ptr<cSerial_Comm> COM;
    std::string host;
};

// Thrown from the machine's checkpoint once the limit has passed; the case fails with it.
struct SimulatedTimeLimit : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A folder of its own under the system's temporary folder, removed by the caller.
std::filesystem::path make_temp_folder(std::string_view stem);
