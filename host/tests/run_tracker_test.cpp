// The run as the PC follows it: the machine's frames of a run, in the orders the machine sends
// them, and the packet records they make.
#include "host/run/run_tracker.h"

#include <gtest/gtest.h>

namespace host {
namespace {

using std::chrono::seconds;

const WallClock::time_point start = WallClock::from_time_t(1'800'000'000);

Plan two_lots() {
    Plan plan;
    plan.batches = {{"A", {2, 10}, {}, {}}, {"B", {1, 30}, {}, {}}};
    return plan;
}

// A fixture that feeds frames a second apart and keeps what they record.
class RunTrackerTest : public ::testing::Test {
  protected:
    void feed(const Message& message) {
        now += seconds(1);
        tracker.take(message, now, records);
    }
    void count(std::uint32_t seeds, int packet) { feed(CountFrame{seeds, packet}); }
    void status(const char* word) { feed(StatusFrame{word}); }
    // A packet counted seed by seed to `seeds`, then "Full".
    void packet(int number, std::uint32_t seeds) {
        for (std::uint32_t s = 1; s <= seeds; s += 4) count(s, number);
        count(seeds, number);
        status("Full");
    }

    RunTracker tracker{two_lots()};
    WallClock::time_point now = start;
    std::vector<PacketRecord> records;
};

TEST_F(RunTrackerTest, TwoLotsOnePacketRecordEachWithItsLotBatchAndCount) {
    packet(1, 10);
    status("Empty");  // the operator lifts the slide
    packet(2, 11);    // two seeds in one pass: one more than the target
    status("BatchF");
    EXPECT_FALSE(tracker.complete());
    packet(1, 30);
    // The end of the list: "Complete batch count!", a count frame of 0, then "BatchF".
    count(0, 1);
    status("BatchF");
    EXPECT_TRUE(tracker.complete());

    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].lot, "A");
    EXPECT_EQ(records[0].batch, 1);
    EXPECT_EQ(records[0].packet, 1);
    EXPECT_EQ(records[0].seeds, 10);
    EXPECT_EQ(records[0].target, 10);
    EXPECT_EQ(records[0].event, "full");
    EXPECT_EQ(records[1].packet, 2);
    EXPECT_EQ(records[1].seeds, 11);
    EXPECT_EQ(records[2].lot, "B");
    EXPECT_EQ(records[2].batch, 2);
    EXPECT_EQ(records[2].packet, 1);
    EXPECT_EQ(records[2].seeds, 30);
    EXPECT_EQ(records[2].target, 30);
    EXPECT_EQ(tracker.ended_by(), "");
}

// The last packet of a batch filled while the one before still waited at the end valve: the
// machine sends "BatchF" at once and that packet's "Full" only after the release, when the
// next batch may have counted already.
TEST_F(RunTrackerTest, AFullThatComesLateStillGetsItsOwnCount) {
    packet(1, 10);
    count(10, 2);      // full above the closed valve: no "Full" yet
    status("BatchF");  // batch 1 done on the machine
    count(2, 1);       // batch 2 packet 1 begins
    status("Empty");
    status("Full");  // batch 1 packet 2, released at last
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].lot, "A");
    EXPECT_EQ(records[1].packet, 2);
    EXPECT_EQ(records[1].seeds, 10);
    count(30, 1);
    status("Full");
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[2].lot, "B");
    EXPECT_EQ(records[2].seeds, 30);
}

// One packet can still be held above the valve when the list ends, its "Full" to come; two
// never reported can no longer come: the run is stranded, and what was counted is recorded.
TEST_F(RunTrackerTest, AListThatEndsWithPacketsNeverReportedFullIsStranded) {
    packet(1, 10);
    count(10, 2);  // full above the closed valve, reported later
    status("BatchF");
    EXPECT_FALSE(tracker.stranded()) << "packet 2's Full may still come; B is still to count";
    count(12, 1);
    status("BatchF");  // the list is done: A's packet 2 and B's packet never reported full
    ASSERT_TRUE(tracker.stranded());
    std::vector<PacketRecord> left;
    EXPECT_EQ(tracker.record_unreported("unreported", now, left), 2);
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0].lot, "A");
    EXPECT_EQ(left[0].packet, 2);
    EXPECT_EQ(left[0].seeds, 10);
    EXPECT_EQ(left[0].event, "unreported");
    EXPECT_EQ(left[1].lot, "B");
    EXPECT_EQ(left[1].seeds, 12);
}

TEST_F(RunTrackerTest, AListWithOnlyItsLastFullStillToComeIsNotStranded) {
    packet(1, 10);
    packet(2, 10);
    count(30, 1);  // B's packet, full above the closed valve
    status("BatchF");
    status("BatchF");
    EXPECT_FALSE(tracker.stranded());
    status("Full");
    EXPECT_TRUE(tracker.complete());
    EXPECT_FALSE(tracker.stranded());
}

TEST_F(RunTrackerTest, ZeroingKeepsTheLastCountAboveZero) {
    count(6, 1);
    count(0, 1);  // "Zero" (key 0 or the PC)
    EXPECT_EQ(tracker.filling_count(), 0u);
    count(4, 1);
    count(10, 1);
    status("Full");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].seeds, 10);
}

TEST_F(RunTrackerTest, TheMachineEndingTheRunRecordsThePacketInProgress) {
    struct Case {
        const char* word;
        const char* event;
    };
    for (const Case& c :
         {Case{"Dump", "dump"}, Case{"Reset", "reset"}, Case{"Disconnect", "stopped"}}) {
        SCOPED_TRACE(c.word);
        RunTracker run(two_lots());
        std::vector<PacketRecord> done;
        run.take(CountFrame{10, 1}, start, done);
        run.take(StatusFrame{"Full"}, start, done);
        run.take(CountFrame{4, 2}, start, done);
        run.take(StatusFrame{c.word}, start, done);
        EXPECT_EQ(run.ended_by(), c.word);
        ASSERT_EQ(done.size(), 2u);
        EXPECT_EQ(done[1].packet, 2);
        EXPECT_EQ(done[1].seeds, 4);
        EXPECT_EQ(done[1].event, c.event);
        EXPECT_FALSE(run.complete());
    }
}

TEST_F(RunTrackerTest, CutShortRecordsOnlyAPacketWithSeedsInIt) {
    tracker.cut_short("stopped", now, records);
    EXPECT_TRUE(records.empty()) << "nothing counted yet";
    packet(1, 10);
    tracker.cut_short("stopped", now, records);
    EXPECT_EQ(records.size(), 1u) << "the packet just recorded full is not recorded again";
    count(3, 2);
    tracker.cut_short("stopped", now, records);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].seeds, 3);
    EXPECT_EQ(records[1].event, "stopped");
}

TEST_F(RunTrackerTest, RepeatBeginsTheListAgain) {
    packet(1, 10);
    count(5, 2);
    status("Repeat");
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].event, "recycle");
    EXPECT_EQ(tracker.next_batch(), 0u);
    EXPECT_EQ(tracker.next_packet(), 1);
    packet(1, 10);
    EXPECT_EQ(records.back().packet, 1);
}

TEST_F(RunTrackerTest, ProgressPerBatchForTheLiveView) {
    packet(1, 10);
    EXPECT_EQ(tracker.progress()[0].full, 1);
    EXPECT_EQ(tracker.next_packet(), 2);
    EXPECT_EQ(tracker.filling_count(), 0u) << "packet 2 has no seeds yet";
    count(7, 2);
    EXPECT_EQ(tracker.filling_count(), 7u);
    status("Stop");
    EXPECT_TRUE(tracker.feed_stopped());
    status("Start");
    EXPECT_FALSE(tracker.feed_stopped());
}

// The list's last packet fills while the one before still waits at the end valve: its "Full"
// comes after the frame of 0 that closes the list, which must not wipe its count.
TEST_F(RunTrackerTest, TheClosingFrameOfZeroKeepsTheCountOfALastPacketStillToBeReported) {
    RunTracker last_batch(Plan{{{"A", {2, 10}, {}, {}}}, "", {}, {}});
    auto take = [&](const Message& message) {
        now += seconds(1);
        last_batch.take(message, now, records);
    };
    take(CountFrame{10, 1});
    take(StatusFrame{"Full"});
    take(CountFrame{10, 2});  // full above the closed valve: no "Full" yet
    take(CountFrame{0, 2});   // "Complete batch count!"
    take(StatusFrame{"BatchF"});
    take(StatusFrame{"Empty"});
    take(StatusFrame{"Full"});
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].packet, 2);
    EXPECT_EQ(records[1].seeds, 10);
    EXPECT_TRUE(last_batch.complete());
}

TEST_F(RunTrackerTest, CountsForPacketsOutsideThePlanAreDroppedAndCounted) {
    count(4294967295u, 25167999);
    count(7, 3);  // batch 1 has 2 packets
    count(5, -1);
    EXPECT_EQ(tracker.ignored_counts(), 3);
    packet(1, 10);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].seeds, 10);
}

TEST_F(RunTrackerTest, FullsBeyondThePlanAreIgnored) {
    packet(1, 10);
    packet(2, 10);
    status("BatchF");
    packet(1, 30);
    status("BatchF");
    status("Full");
    EXPECT_EQ(records.size(), 3u);
}

}  // namespace
}  // namespace host
