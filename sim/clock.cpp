#include "sim/clock.h"

namespace sim {

Clock::EventId Clock::at(Nanos when, Action action) {
    if (when < now_) when = now_;
    EventId id{when, next_seq_++};
    events_.emplace(std::make_pair(id.when, id.seq), std::move(action));
    return id;
}

void Clock::cancel(EventId id) {
    events_.erase({id.when, id.seq});
}

bool Clock::pending(EventId id) const {
    return events_.count({id.when, id.seq}) != 0;
}

Nanos Clock::next_event_time() const {
    return events_.empty() ? -1 : events_.begin()->first.first;
}

void Clock::advance_to(Nanos when) {
    while (!events_.empty() && events_.begin()->first.first <= when) {
        auto first = events_.begin();
        now_ = first->first.first;
        Action action = std::move(first->second);
        events_.erase(first);
        action();
    }
    if (when > now_) now_ = when;
}

}  // namespace sim
