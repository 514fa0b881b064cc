// seedhost's side of the balance over a line that answers from a script: a weight is taken
// only when the balance says it is stable, and every other answer, or none, is a reason.
#include "host/wire/balance_link.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace host {
namespace {

using std::chrono::milliseconds;

// Time that passes only when the link waits: a read that finds nothing, or a pause.
struct FakeTime {
    BalanceLink::Clock::time_point now{};
    std::vector<milliseconds> pauses;
    // Both functions hold a pointer to this object, so it must stay in place for as long as the
    // link uses them.
    BalanceLink::Timing timing() {
        return {[this] { return now; },
                [this](milliseconds span) {
                    // Nothing sleeps here: the pause is noted for the test to check, and the clock
                    // jumps ahead by its length.
                    pauses.push_back(span);
                    now += span;
                }};
    }
};

// Answers each command with the next scripted reply (none: silence).
class ScriptedLine : public Line {
  public:
    ScriptedLine(std::deque<std::string> replies, FakeTime& time)
        : Line("tcp:127.0.0.1:4305"), replies_(std::move(replies)), time_(time) {}
    bool write(std::string_view bytes) override {
        // Commands are noted even after the script has run out, so a test sees each ask, answered
        // or not.
        asked.emplace_back(bytes);
        if (!replies_.empty()) {
            waiting_ += replies_.front();
            replies_.pop_front();
        }
        return true;
    }
    std::string read(int timeout_ms) override {
        // Silence costs the full timeout on the fake clock. If time stood still here, code that
        // reads until a deadline would never get there.
        if (waiting_.empty()) time_.now += milliseconds(timeout_ms);
        // Hands over all that is waiting and leaves it empty, so one reply is read once.
        return std::exchange(waiting_, {});
    }
    std::vector<std::string> asked;

  private:
    std::deque<std::string> replies_;
    std::string waiting_;
    FakeTime& time_;
};

struct Weighed {
    std::optional<double> grams;
    std::string error;
    std::vector<std::string> asked;
    std::vector<milliseconds> pauses;
};

Weighed weigh(std::deque<std::string> replies) {
    FakeTime time;
    auto line = std::make_unique<ScriptedLine>(std::move(replies), time);
    // The link takes ownership of the line, so this plain pointer is the test's way back to it. It
    // is good until `balance` goes at the end of the function, and `time`, declared first,
    // outlives both.
    ScriptedLine* script = line.get();
    BalanceLink balance(std::move(line), time.timing());
    Weighed out;
    out.grams = balance.stable_grams(milliseconds(300), out.error);
    out.asked = script->asked;
    out.pauses = time.pauses;
    return out;
}

TEST(BalanceLink, AWeightIsTakenOnlyOnceTheBalanceSaysItIsStable) {
    const Weighed stable = weigh({"S S     12.345 g\r\n"});
    EXPECT_EQ(stable.grams, 12.345);
    EXPECT_EQ(stable.asked, (std::vector<std::string>{"S\r\n"}));
    // Busy at 0 ms, one pause of 200 ms, then a stable weight at 200 ms, still within the 300 ms
    // that weigh allows.
    const Weighed after_busy = weigh({"S I\r\n", "S S      2.500 g\r\n"});
    EXPECT_EQ(after_busy.grams, 2.5);
    EXPECT_EQ(after_busy.asked.size(), 2u);
    EXPECT_EQ(after_busy.pauses, (std::vector<milliseconds>{milliseconds(200)}))
        << "one pause between the two asks, on the link's own time";
}

TEST(BalanceLink, EveryOtherAnswerIsAReasonAndNoWeight) {
    const struct {
        std::deque<std::string> replies;
        const char* reason;
    } cases[] = {
        {{"S +\r\n"}, "over its range"},
        {{"S -\r\n"}, "under its range"},
        {{"ES\r\n"}, "did not know the command"},
        {{"S S 12.345 ct\r\n"}, "not a weight"},
        {{"\x7f?S#~~\r\n"}, "not a weight"},
        {{}, "did not answer S"},
        {{std::string(200, 'x')}, "no line end"},
        {{"S I\r\n", "S I\r\n", "S I\r\n", "S I\r\n", "S I\r\n"}, "did not settle"},
    };
    // The last row holds five busy replies so that time runs out before the script does: at one
    // ask every 200 ms the fifth would fall at 800 ms, far past the limit of 300. A shorter script
    // could end in silence, which has a different reason.
    for (const auto& c : cases) {
        const Weighed out = weigh(c.replies);
        EXPECT_FALSE(out.grams) << c.reason;
        EXPECT_NE(out.error.find(c.reason), std::string::npos) << c.reason << ": " << out.error;
    }
}

TEST(BalanceLink, SerialZeroAndTare) {
    FakeTime time;
    // Replies are handed out in the order of the calls below, one for each command, so calls and
    // script must be changed together.
    auto line = std::make_unique<ScriptedLine>(
        std::deque<std::string>{"I4 A \"B0123\"\r\n", "Z A\r\n", "T S      3.000 g\r\n", "T I\r\n"},
        time);
    BalanceLink balance(std::move(line), time.timing());
    std::string error;
    EXPECT_EQ(balance.serial(milliseconds(100), error), "B0123");
    // For zero and tare an empty string means success; a failure gives its reason, led by the name
    // of the operation.
    EXPECT_EQ(balance.zero(milliseconds(100)), "");
    EXPECT_EQ(balance.tare(milliseconds(100)), "");
    EXPECT_EQ(balance.tare(milliseconds(100)), "tare: the balance is busy");
}

}  // namespace
}  // namespace host
