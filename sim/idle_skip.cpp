#include "sim/idle_skip.h"

#include <algorithm>

namespace sim {

void IdleSkip::forget() {
    signatures_.fill(no_call);
    matched_.fill(0);
    found_ = 0;
}

void IdleSkip::note_quiet(std::uint64_t signature, Nanos end, Nanos same_until) {
    last_ = (last_ + 1) & (kept - 1);
    calls_[last_] = {end, same_until};
    // earlier[kept - m] is the signature of the call m before this one.
    const std::uint64_t* earlier = &signatures_[static_cast<std::size_t>(last_)];
    for (int m = 1; m <= longest_period; ++m)
        matched_[m - 1] = earlier[kept - m] == signature ? matched_[m - 1] + 1 : 0;
    signatures_[last_] = signatures_[last_ + kept] = signature;
    found_ = 0;
    for (int m = longest_period; m >= 1; --m) {
        const int run = matched_[m - 1] + m;  // calls in the repeating stretch
        if (run >= periods_alike * m && run >= shortest_run) found_ = m;
    }
}

bool IdleSkip::period(Period& found) const {
    const int m = found_;
    if (m == 0 || back(m).end < last_event_) return false;
    const Nanos length = back(0).end - back(m).end;
    // Equal calls cost the same; a period that took no time cannot be skipped.
    if (length <= 0 || back(m).end - back(2 * m).end != length) return false;
    found.length = length;
    found.same_until = never;
    for (int i = 0; i < m; ++i) found.same_until = std::min(found.same_until, back(i).same_until);
    return true;
}

}  // namespace sim
