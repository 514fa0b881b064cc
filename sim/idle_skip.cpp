#include "sim/idle_skip.h"

#include <algorithm>

namespace sim {

void IdleSkip::note_quiet(std::uint64_t signature, Nanos end, Nanos same_until) {
    if (count_ == 0) matched_.fill(0);
    last_ = (last_ + 1) % kept;
    calls_[last_] = {signature, end, same_until};
    if (count_ < kept) ++count_;
    for (int m = 1; m <= longest_period; ++m)
        matched_[m] = m < count_ && back(m).signature == signature ? matched_[m] + 1 : 0;
}

bool IdleSkip::period(Period& found) const {
    for (int m = 1; m <= longest_period; ++m) {
        const int run = matched_[m] + m;  // calls in the repeating stretch
        if (run < periods_alike * m || run < shortest_run) continue;
        const Nanos length = back(0).end - back(m).end;
        // Equal calls cost the same; a period that took no time cannot be skipped.
        if (length <= 0 || back(m).end - back(2 * m).end != length) continue;
        found.length = length;
        found.same_until = never;
        for (int i = 0; i < m; ++i)
            found.same_until = std::min(found.same_until, back(i).same_until);
        return true;
    }
    return false;
}

}  // namespace sim
