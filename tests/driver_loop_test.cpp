// The driver loop between turns: how long it lets the machine wait. A byte on its way to or
// from the PC wakes it when the byte is due; while the PC talks it looks every millisecond.
#include "app/runtime/driver_loop.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "app/runtime/serial_endpoint.h"
#include "app/runtime/session.h"
#include "support/fixture.h"

namespace {

// Fast turns of one millisecond; records what the loop asks it to wait for.
class WatchedPacing final : public app::Pacing {
  public:
    sim::Nanos turn_end(sim::Nanos now) override { return now + sim::ms; }
    sim::Nanos chunk() const override { return app::FastPacing::unbounded; }
    void wait(sim::Nanos now, sim::Nanos wake, std::vector<pollfd>&, const sigset_t*) override {
        waited_at = now;
        wake_at = wake;
    }
    sim::Nanos waited_at = -1;
    sim::Nanos wake_at = -1;
};

class DriverLoopTest : public ::testing::Test {
  protected:
    void SetUp() override {
        data_dir = make_temp_folder("seedcounter-loop");
        std::string error;
        line = app::SerialEndpoint::open("tcp:0", error);
        ASSERT_TRUE(line) << error;
        session = std::make_unique<app::Session>(app::Session::Options{data_dir});
        loop = std::make_unique<app::DriverLoop>(*session, pacing, line.get());
        session->power_on();
        loop->run_for(500 * sim::ms);  // the mode menu, the UART left alone
    }
    void TearDown() override {
        loop.reset();
        session.reset();
        line.reset();
        std::filesystem::remove_all(data_dir);
    }

    // What the loop asks to wake at, as time since now.
    sim::Nanos wake_in() {
        loop->wait();
        return pacing.wake_at < 0 ? -1 : pacing.wake_at - pacing.waited_at;
    }

    std::filesystem::path data_dir;
    WatchedPacing pacing;
    std::unique_ptr<app::SerialEndpoint> line;
    std::unique_ptr<app::Session> session;
    std::unique_ptr<app::DriverLoop> loop;
};

TEST_F(DriverLoopTest, NothingOnTheLineLeavesTheWaitToThePacing) {
    EXPECT_EQ(wake_in(), -1);
}

TEST_F(DriverLoopTest, AByteLeavingForThePcWakesTheLoopWhenItHasLeft) {
    sim::Machine& machine = session->machine();
    machine.out(sim::Uart::base + sim::Uart::data, 'k');
    const sim::Nanos character = machine.uart.character_time();
    const sim::Nanos left_at = machine.uart.next_line_event();
    ASSERT_GE(left_at, 0);
    EXPECT_EQ(wake_in(), left_at - machine.clock.now());
    EXPECT_LE(wake_in(), character);

    // Once it has left, the loop still looks every millisecond for what follows it.
    loop->run_for(character);
    ASSERT_EQ(loop->bytes_to_pc(), 1u);
    EXPECT_EQ(wake_in(), app::DriverLoop::line_busy_slice);
    loop->run_for(app::DriverLoop::line_busy_span);
    EXPECT_EQ(wake_in(), -1) << "the line has been quiet long enough";
}

}  // namespace
