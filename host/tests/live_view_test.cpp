// What the run shows: the progress line of a batch, and the two forms of the view.
#include "host/run/live_view.h"

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>

namespace host {
namespace {

using std::chrono::seconds;

const WallClock::time_point start = WallClock::from_time_t(1'800'000'000);

class LiveViewTest : public ::testing::Test {
  protected:
    LiveViewTest() {
        Plan plan;
        plan.batches = {{"W-01", {4, 50}, {}, {}}, {"W-02", {2, 100}, {}, {}}};
        tracker = std::make_unique<RunTracker>(plan);
    }
    // Packet after packet of batch 1, 30 s apart, the first count at the start.
    void fill(int packets) {
        for (int i = 0; i < packets; ++i) {
            take(CountFrame{1, i + 1});
            now += seconds(30);
            take(CountFrame{50, i + 1});
            take(StatusFrame{"Full"});
        }
    }
    void take(const Message& message) { tracker->take(message, now, records); }

    std::unique_ptr<RunTracker> tracker;
    std::vector<PacketRecord> records;
    WallClock::time_point now = start;
};

TEST_F(LiveViewTest, ProgressLinePacketOfNSeedsRateAndTimeLeft) {
    std::ostringstream out;
    const LiveView view(out, true);
    EXPECT_EQ(view.batch_line(*tracker, 0, now),
              "batch 1/2 lot W-01: packet 1 of 4, 0 of 50 seeds");
    fill(2);
    take(CountFrame{17, 3});
    // 2 packets in the minute since the batch began; 2 more take a minute.
    EXPECT_EQ(view.batch_line(*tracker, 0, now),
              "batch 1/2 lot W-01: packet 3 of 4, 17 of 50 seeds, 2.0 packets/min, 1:00 left");
    take(StatusFrame{"Stop"});
    EXPECT_TRUE(view.batch_line(*tracker, 0, now).ends_with("(feed stopped)"));
    take(StatusFrame{"Start"});
    fill(2);
    EXPECT_EQ(view.batch_line(*tracker, 0, now + seconds(100)),
              "batch 1/2 lot W-01: 4 of 4 packets done, 2.0 packets/min, took 2:00");
    EXPECT_EQ(view.batch_line(*tracker, 1, now),
              "batch 2/2 lot W-02: packet 1 of 2, 0 of 100 seeds");
}

TEST_F(LiveViewTest, PlainOutputIsOneLinePerPacketAndEvent) {
    std::ostringstream out;
    LiveView view(out, false);
    fill(1);
    view.update(*tracker, now);
    view.packet_recorded(records.back(), static_cast<std::size_t>(records.back().batch - 1),
                         *tracker, now);
    view.note("the operator stopped the feed");
    EXPECT_EQ(out.str(),
              "lot W-01 batch 1 packet 1: 50 seeds of 50; batch 1/2 lot W-01: packet 2 of 4, 0 of "
              "50 seeds, 2.0 packets/min, 1:30 left\n"
              "the operator stopped the feed\n");
}

TEST_F(LiveViewTest, OnATerminalTheCurrentLineIsRedrawnAndAFinishedBatchStays) {
    std::ostringstream out;
    LiveView view(out, true);
    take(CountFrame{5, 1});
    view.update(*tracker, now);
    EXPECT_EQ(out.str(), "\r\033[Kbatch 1/2 lot W-01: packet 1 of 4, 5 of 50 seeds");
    out.str("");
    fill(4);
    view.packet_recorded(records.back(), static_cast<std::size_t>(records.back().batch - 1),
                         *tracker, now);
    EXPECT_EQ(out.str(),
              "\r\033[Kbatch 1/2 lot W-01: 4 of 4 packets done, 2.0 packets/min, took 2:00\n"
              "\r\033[Kbatch 2/2 lot W-02: packet 1 of 2, 0 of 100 seeds");
    view.finish();
    EXPECT_TRUE(out.str().ends_with("\n"));
}

// A lot of a plan counted on its own: its batches go by their numbers in the whole plan, and a
// long lot id never makes the line wrap on an 80-column terminal.
TEST_F(LiveViewTest, ALotOfAPlanShowsThePlansBatchNumbersWithinEightyColumns) {
    std::ostringstream out;
    LiveView view(out, true);
    view.number_batches({4, 5}, 9);
    EXPECT_EQ(view.batch_line(*tracker, 1, now),
              "batch 5/9 lot W-02: packet 1 of 2, 0 of 100 seeds");
    Plan plan;
    plan.batches = {{std::string(64, 'L'), {30000, 30000}, {}, {}}};
    RunTracker long_lot(plan);
    view.update(long_lot, now);
    EXPECT_LE(out.str().size(), std::string("\r\033[K").size() + 79) << out.str();
}

// A resumed run counts the rest of a batch of 8 whose first 4 an earlier run kept full: the
// line counts the whole batch, the rate and time left only what this run counts.
TEST_F(LiveViewTest, AResumedBatchCountsThePacketsKeptBefore) {
    Plan plan;
    plan.batches = {{"W-01", {4, 50}, {}, {}}};
    tracker = std::make_unique<RunTracker>(plan);
    LiveView view(std::cout, true);
    view.number_batches({1}, 1, {4});
    EXPECT_EQ(view.batch_line(*tracker, 0, now),
              "batch 1/1 lot W-01: packet 5 of 8, 0 of 50 seeds");
    fill(2);
    EXPECT_EQ(view.batch_line(*tracker, 0, now),
              "batch 1/1 lot W-01: packet 7 of 8, 0 of 50 seeds, 2.0 packets/min, 1:00 left");
    fill(2);
    EXPECT_EQ(view.batch_line(*tracker, 0, now),
              "batch 1/1 lot W-01: 8 of 8 packets done, 2.0 packets/min, took 2:00");
}

// A lot id of ten characters and a packet being filled: the rate is given short so that the
// time left stays on an 80-column line, and a line that fits keeps it whole.
TEST_F(LiveViewTest, TheTimeLeftStaysOnTheLineTheRateIsShortened) {
    Plan plan;
    plan.batches = {{"W-2026-014", {8, 50}, {}, {}}, {"W-2026-015", {6, 100}, {}, {}}};
    tracker = std::make_unique<RunTracker>(plan);
    const LiveView view(std::cout, true);
    fill(2);
    take(CountFrame{34, 3});
    EXPECT_EQ(view.batch_line(*tracker, 0, now),
              "batch 1/2 lot W-2026-014: packet 3 of 8, 34 of 50 seeds, 2.0/min, 3:00 left");
    take(StatusFrame{"Stop"});
    const std::string stopped = view.batch_line(*tracker, 0, now);
    EXPECT_LE(stopped.size(), 79u) << stopped;
    EXPECT_TRUE(stopped.ends_with("34 of 50 seeds (feed stopped)")) << stopped;
    take(StatusFrame{"Start"});
    fill(6);
    EXPECT_EQ(view.batch_line(*tracker, 0, now),
              "batch 1/2 lot W-2026-014: 8 of 8 packets done, 2.0 packets/min, took 4:00");
}

TEST(DurationText, MinutesAndHours) {
    EXPECT_EQ(duration_text(seconds(0)), "0:00");
    EXPECT_EQ(duration_text(seconds(242)), "4:02");
    EXPECT_EQ(duration_text(seconds(3909)), "1:05:09");
    EXPECT_EQ(duration_text(seconds(-5)), "0:00");
}

}  // namespace
}  // namespace host
