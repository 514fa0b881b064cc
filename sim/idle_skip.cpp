#include "sim/idle_skip.h"

#include <algorithm>

namespace sim {

namespace {

// Mixes a word into a hash; the order of the words counts.
std::uint64_t mixed(std::uint64_t hash, std::uint64_t word) {
    hash ^= word + 0x9E3779B97F4A7C15u + (hash << 6) + (hash >> 2);
    return hash * 0xFF51AFD7ED558CCDu;
}

}  // namespace

void IdleSkip::forget() {
    noted_ = 0;
    matched_.fill(0);
    known_run_.fill(false);
    found_ = 0;
}

std::uint64_t IdleSkip::shape_of(int calls_ago) const {
    const auto i = static_cast<std::size_t>((last_ - calls_ago) & (kept - 1));
    return mixed(signatures_[i] >> 32, sites_[i]);
}

std::uint64_t IdleSkip::period_shape(int m, int calls_ago) const {
    std::uint64_t hash = static_cast<std::uint64_t>(m);
    for (int i = calls_ago + m - 1; i >= calls_ago; --i) hash = mixed(hash, shape_of(i));
    return hash;
}

bool IdleSkip::known(std::uint64_t shape) const {
    return std::find(known_.begin(), known_.begin() + known_count_, shape) !=
           known_.begin() + known_count_;
}

// Every rotation, so that the loop is known again whichever of its calls a run starts with.
void IdleSkip::remember_period(int m) {
    for (int start = 0; start < m; ++start) {
        const std::uint64_t shape = period_shape(m, start);
        if (known(shape)) continue;
        known_[static_cast<std::size_t>(known_next_)] = shape;
        known_next_ = (known_next_ + 1) % known_kept;
        known_count_ = std::min(known_count_ + 1, known_kept);
    }
}

void IdleSkip::note_quiet(std::uint64_t signature, std::uint64_t site, Nanos end,
                          Nanos same_until) {
    last_ = (last_ + 1) & (kept - 1);
    calls_[last_] = {end, same_until};
    signatures_[last_] = signatures_[last_ + kept] = signature;
    sites_[last_] = sites_[last_ + kept] = site;
    // earlier[kept - m] is the call m before this one.
    const std::uint64_t* earlier = &signatures_[static_cast<std::size_t>(last_)];
    const std::uint64_t* earlier_site = &sites_[static_cast<std::size_t>(last_)];
    found_ = 0;
    bool long_run = false;
    // One pass over the periods, the shortest first: the one found is the shortest whose run is
    // long enough. Periods longer than the calls noted since forget() have matched nothing.
    const int longest = std::min(noted_, longest_period);
    for (int m = 1; m <= longest; ++m) {
        const bool same = earlier[kept - m] == signature && earlier_site[kept - m] == site;
        const int matched = same ? matched_[m - 1] + 1 : 0;
        matched_[m - 1] = matched;
        // The calls in the repeating stretch are matched + m.
        if (matched < (periods_alike - 1) * m) {
            known_run_[m - 1] = false;
            continue;
        }
        // A run is known from the moment it holds its periods, or never in this run.
        if (matched == (periods_alike - 1) * m) known_run_[m - 1] = known(period_shape(m, 0));
        if (found_ == 0 && (matched + m >= shortest_run || known_run_[m - 1])) {
            found_ = m;
            long_run = !known_run_[m - 1];
        }
    }
    noted_ = std::min(noted_ + 1, kept);
    if (long_run) {
        remember_period(found_);
        known_run_[found_ - 1] = true;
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
