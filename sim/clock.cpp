/*
 * Keeps the queue of timed events and the cached earliest due time, which lets advance_to call
 * run_due only when something is due.
 */
#include "sim/clock.h"

namespace sim {

Clock::EventId Clock::at(Nanos when, Action action) {
    // A time already past is raised to now, so run_due never sets the clock back.
    if (when < now_) when = now_;
    EventId id{when, next_seq_++};
    events_.emplace(std::make_pair(id.when, id.seq), std::move(action));
    if (when < next_due_) next_due_ = when;
    return id;
}

void Clock::cancel(EventId id) {
    if (events_.erase({id.when, id.seq}) != 0) update_next_due();
}

void Clock::update_next_due() {
    next_due_ = events_.empty() ? INT64_MAX : events_.begin()->first.first;
}

bool Clock::pending(EventId id) const {
    return events_.count({id.when, id.seq}) != 0;
}

Nanos Clock::next_event_time() const {
    return events_.empty() ? -1 : events_.begin()->first.first;
}

void Clock::run_due(Nanos when) {
    while (!events_.empty() && events_.begin()->first.first <= when) {
        auto first = events_.begin();
        now_ = first->first.first;
        Action action = std::move(first->second);
        // The entry leaves the queue before its action runs, so the action may schedule or cancel
        // freely; what it adds at or before `when` runs in this same loop.
        events_.erase(first);
        update_next_due();
        ++events_run_;
        action();
    }
    update_next_due();
}

}  // namespace sim
