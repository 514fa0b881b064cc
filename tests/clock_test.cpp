// The clock's queue of events: every event runs once, at its own time, ties in the order they
// were scheduled; a cancelled one never runs, and an id stays no longer pending once its event
// has run or been cancelled, even after its place is taken by another. Checked against a plain
// ordered map over a long random mix of scheduling, cancelling and advancing.
#include "sim/clock.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

using sim::Clock;
using sim::Nanos;

struct Ran {
    int label;
    Nanos at;
    bool operator==(const Ran&) const = default;
};

TEST(Clock, RunsEachEventOnceInTimeOrderTiesAsScheduledAsAnOrderedMapWould) {
    std::mt19937_64 random(7);
    Clock clock;
    std::vector<Ran> ran;
    std::vector<Ran> expected;
    // The reference: (time, order of scheduling) -> label.
    std::map<std::pair<Nanos, int>, int> queue;
    std::vector<std::pair<Clock::EventId, std::pair<Nanos, int>>> ids;
    int next_label = 0;
    for (int step = 0; step < 20000; ++step) {
        const unsigned what = random() % 10;
        if (what < 5) {
            // Ties are frequent: times on a coarse grid, some in the past (they run at once).
            const Nanos when = clock.now() + static_cast<Nanos>(random() % 40) * 5 - 20;
            const int label = next_label++;
            const Nanos due = std::max(when, clock.now());
            const auto id = clock.at(when, [&ran, &clock, label] {
                ran.push_back({label, clock.now()});
            });
            queue[{due, label}] = label;
            ids.push_back({id, {due, label}});
        } else if (what < 8 && !ids.empty()) {
            const std::size_t pick = random() % ids.size();
            const auto [id, key] = ids[pick];
            EXPECT_EQ(clock.pending(id), queue.count(key) == 1) << "label " << key.second;
            clock.cancel(id);
            queue.erase(key);
            EXPECT_FALSE(clock.pending(id));
        } else {
            const Nanos to = clock.now() + static_cast<Nanos>(random() % 60);
            while (!queue.empty() && queue.begin()->first.first <= to) {
                expected.push_back({queue.begin()->second, queue.begin()->first.first});
                queue.erase(queue.begin());
            }
            clock.advance_to(to);
            ASSERT_EQ(ran, expected) << "after step " << step;
        }
        const Nanos next = queue.empty() ? -1 : queue.begin()->first.first;
        ASSERT_EQ(clock.next_event_time(), next) << "after step " << step;
    }
}

// An event may schedule or cancel others as it runs; one scheduled for its own moment runs in
// the same advance, after it.
TEST(Clock, AnEventSchedulesAndCancelsOthersAsItRuns) {
    Clock clock;
    std::string trace;
    Clock::EventId later;
    later = clock.at(30, [&] { trace += "later "; });
    clock.at(10, [&] {
        trace += "first ";
        clock.at(10, [&] { trace += "same-moment "; });
        clock.cancel(later);
        clock.after(5, [&] { trace += "after "; });
    });
    clock.advance_to(100);
    EXPECT_EQ(trace, "first same-moment after ");
    EXPECT_EQ(clock.events_run(), 3u);
    EXPECT_EQ(clock.next_event_time(), -1);
}

// An action too large to keep in place, or not trivially copied, is kept on the heap: it runs
// as any other and is destroyed once it has run or been cancelled.
TEST(Clock, AnActionKeptOnTheHeapIsDestroyedOnceRunOrCancelled) {
    Clock clock;
    auto held = std::make_shared<int>(0);
    const std::string text(100, 'x');
    std::string seen;
    clock.at(5, [held, text, &seen] {
        ++*held;
        seen = text;
    });
    const auto cancelled = clock.at(6, [held] { ++*held; });
    EXPECT_EQ(held.use_count(), 3);
    clock.cancel(cancelled);
    EXPECT_EQ(held.use_count(), 2);
    clock.advance_to(10);
    EXPECT_EQ(*held, 1);
    EXPECT_EQ(seen, text);
    EXPECT_EQ(held.use_count(), 1);
}

// A place freed by a run or a cancel is reused: the old id must not pass for the new event.
TEST(Clock, AnIdIsNotPendingOnceItsPlaceHoldsAnotherEvent) {
    Clock clock;
    const auto first = clock.at(5, [] {});
    clock.cancel(first);
    const auto second = clock.at(5, [] {});
    EXPECT_FALSE(clock.pending(first));
    EXPECT_TRUE(clock.pending(second));
    clock.cancel(first);  // no effect on the event now in its place
    EXPECT_TRUE(clock.pending(second));
    EXPECT_FALSE(clock.pending(Clock::EventId{}));
}

// Events cancelled far ahead do not pile up: the queue stays as large as what is pending.
TEST(Clock, ManyEventsCancelledFarAheadLeaveTheQueueInOrder) {
    Clock clock;
    std::vector<int> ran;
    for (int i = 0; i < 10000; ++i) clock.cancel(clock.at(1'000'000 + i, [] {}));
    clock.at(20, [&] { ran.push_back(2); });
    clock.at(10, [&] { ran.push_back(1); });
    EXPECT_EQ(clock.next_event_time(), 10);
    clock.advance_to(2'000'000);
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
    EXPECT_EQ(clock.events_run(), 2u);
}

}  // namespace
