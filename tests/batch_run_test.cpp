// The batch run against the machine, on the test's thread: the step load's rounding, a whole
// lot with the simulated operator, and the states an operator cannot reach by the route.
#include "counting/batch_run.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "core/screen_table.h"
#include "core/state.h"
#include "counting/endcalc.h"
#include "devices/ctcard.h"
#include "remote/s_comm.h"
#include "support/fixture.h"

namespace {

constexpr int com2_base = 0x2F8;
constexpr int com2_vector = 0x0B;

class BatchRunTest : public MachineTest {
  protected:
    void SetUp() override {
        MachineTest::SetUp();
        COM = std::make_unique<cSerial_Comm>(com2_base, 9600);
        COM->Initial();
        Interrup_disable();
        dos::setvect(com2_vector, PORTcom2);
        vlv.init();
        ev.init();
        ttec.init();
        machine->events.byte_to_pc.add(
            [this](std::uint8_t byte) { host += static_cast<char>(byte); });
        std::strcpy(crop_names[0], "WHEAT");
        valve_delays[0] = 250;
        gate_settings[0] = 5;
        current_crop_number = 0;
        feed_speed = 50;
        low_feed_speed = 16;
        machine->set("seed_rate", 0.2);
    }
    void TearDown() override {
        COM.reset();
        MachineTest::TearDown();
    }
    void press_at(sim::Nanos when, char key) {
        machine->clock.at(when, [this, key] { press(std::string(1, key)); });
    }
    void run_until_key(sim::Nanos when, char key = 'e') {
        press_at(when, key);
        s26(COM.get());
    }

    std::unique_ptr<cSerial_Comm> COM;
    std::string host;
};

TEST_F(BatchRunTest, SmokeWholeLot) {
    program[0][0] = 3;
    program[0][1] = 20;
    program[1][0] = 2;
    program[1][1] = 30;
    machine->seeds.load(200);
    machine->person.set_active(true);
    run_until_key(120 * sim::sec);
    for (long p : machine->seeds.packets()) std::printf("packet %ld\n", p);
    std::printf("mode %d next %d\n", mode, next_screen);
    for (int r = 1; r <= 4; ++r) std::printf("|%s|\n", row(r).c_str());
    std::printf("%s\n", machine->console.text().c_str());
}

}  // namespace
