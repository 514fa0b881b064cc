// The simulated balance on its own, with a clock: each case steps to just before and just past
// the reading's settling and reads what the balance answers.
#include "sim/balance.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/clock.h"

namespace {

using sim::Balance;
using sim::ms;
using sim::Nanos;
using sim::sec;

class BalanceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        balance.on_reply = [this](const std::string& line) { replies.push_back(line); };
    }
    void send(const std::string& command) {
        for (char c : command + "\r\n") balance.receive(c);
    }
    void step(Nanos span) { clock.advance_to(clock.now() + span); }
    // What the balance answers to `command` within `span`.
    std::vector<std::string> ask(const std::string& command, Nanos span = 100 * ms) {
        replies.clear();
        send(command);
        step(span);
        return replies;
    }

    sim::Clock clock;
    Balance balance{clock};
    std::vector<std::string> replies;
};

using Lines = std::vector<std::string>;

TEST_F(BalanceTest, TheReadingSettlesOneSecondAfterTheLoadChanges) {
    balance.load(12.3456);
    step(sec - 100 * ms);  // the reply takes 20 ms: asked at 0.9 s, answered before 1 s
    const Lines moving = ask("SI", 50 * ms);
    ASSERT_EQ(moving.size(), 1u);
    EXPECT_EQ(moving[0].substr(0, 4), "S D ") << moving[0];
    step(50 * ms);  // 1.0 s: settled
    EXPECT_EQ(ask("SI"), (Lines{"S S     12.346 g\r\n"}));
    EXPECT_EQ(ask("S"), (Lines{"S S     12.346 g\r\n"}));
    // The reading the panel shows is the balance's own, to its resolution, not the load.
    EXPECT_DOUBLE_EQ(balance.reading(), 12.346);
}

TEST_F(BalanceTest, AStableWeightIsAnsweredOnceTheReadingHasSettled) {
    balance.load(5.0);
    step(500 * ms);
    replies.clear();
    send("S");
    step(499 * ms);  // settles at 1 s
    EXPECT_TRUE(replies.empty());
    step(21 * ms);  // the reply leaves 20 ms after the settling
    EXPECT_EQ(replies, (Lines{"S S      5.000 g\r\n"}));
}

TEST_F(BalanceTest, TareAndZeroTakeTheStableReadingAndResetClearsThem) {
    balance.load(0.02);
    step(2 * sec);
    EXPECT_EQ(ask("Z"), (Lines{"Z A\r\n"}));
    EXPECT_EQ(ask("SI"), (Lines{"S S      0.000 g\r\n"}));
    balance.load(3.02);  // a container of 3 g
    step(2 * sec);
    EXPECT_EQ(ask("T"), (Lines{"T S      3.000 g\r\n"}));
    balance.load(4.27);
    step(2 * sec);
    EXPECT_EQ(ask("S"), (Lines{"S S      1.250 g\r\n"}));
    EXPECT_EQ(ask("@"), (Lines{"I4 A \"SIM0000421\"\r\n"}));
    EXPECT_EQ(ask("SI"), (Lines{"S S      4.270 g\r\n"}));
    balance.load(4.5);
    EXPECT_EQ(ask("T"), (Lines{"T I\r\n"})) << "nothing is tared while the reading moves";
}

TEST_F(BalanceTest, OutOfRangeAndUnknownCommandsAreSaidAsSuch) {
    balance.load(balance.capacity_g + 1);
    step(2 * sec);
    EXPECT_EQ(ask("S"), (Lines{"S +\r\n"}));
    balance.load(0);
    step(2 * sec);
    EXPECT_EQ(ask("Z"), (Lines{"Z A\r\n"}));
    balance.load(-20);  // the pan lifted off
    step(2 * sec);
    EXPECT_EQ(ask("SI"), (Lines{"S -\r\n"}));
    EXPECT_EQ(ask("W"), (Lines{"ES\r\n"}));
    EXPECT_EQ(ask("I4"), (Lines{"I4 A \"SIM0000421\"\r\n"}));
}

TEST_F(BalanceTest, AReadingThatNeverSettlesAnswersBusyAfterItsWait) {
    balance.set_fault(Balance::Fault::never_settles);
    balance.load(7);
    step(5 * sec);
    replies.clear();
    send("S");
    step(Balance::stable_wait + 19 * ms);
    EXPECT_TRUE(replies.empty());
    step(2 * ms);
    EXPECT_EQ(replies, (Lines{"S I\r\n"}));
    EXPECT_EQ(ask("SI")[0].substr(0, 4), "S D ");
}

TEST_F(BalanceTest, AnUnpluggedBalanceAnswersNothingAndAGarbledOneNoReply) {
    balance.load(1);
    step(2 * sec);
    balance.set_fault(Balance::Fault::unplugged);
    EXPECT_TRUE(ask("S").empty());
    balance.set_fault(Balance::Fault::garbage);
    const Lines garbled = ask("S");
    ASSERT_EQ(garbled.size(), 1u);
    EXPECT_NE(garbled[0].substr(0, 4), "S S ");
}

}  // namespace
