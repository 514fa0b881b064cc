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

IdleSkip::IdleSkip() {
    for (Kind& kind : kinds_) kind.last = none_before;
}

void IdleSkip::forget() {
    first_counted_ = count_;
    found_ = 0;
}

std::uint32_t IdleSkip::kind_of(std::uint64_t signature, std::uint64_t site) {
    if (kinds_count_ >= kinds_most) {
        // Full: every kind is forgotten. A call then finds none before it, which only delays a
        // skip; the chains already made stay true.
        for (Kind& kind : kinds_) kind.last = none_before;
        kinds_count_ = 0;
    }
    // A cheap spread of the two words over the places; the place is checked in full.
    std::size_t i = static_cast<std::size_t>(
                        (signature * 0x9E3779B97F4A7C15u ^ site * 0xC2B2AE3D27D4EB4Fu) >> 54) &
                    (kinds_size - 1);
    for (;; i = (i + 1) & (kinds_size - 1)) {
        Kind& kind = kinds_[i];
        if (kind.last == none_before) {
            kind.signature = signature;
            kind.site = site;
            ++kinds_count_;
            return static_cast<std::uint32_t>(i);
        }
        if (kind.signature == signature && kind.site == site) return static_cast<std::uint32_t>(i);
    }
}

std::uint64_t IdleSkip::shape_of(int calls_ago) const {
    const Call& c = back(calls_ago);
    return mixed(c.signature >> 32, c.site);
}

std::uint64_t IdleSkip::period_shape(int m, int calls_ago) const {
    std::uint64_t hash = static_cast<std::uint64_t>(m);
    for (int i = calls_ago + m - 1; i >= calls_ago; --i) hash = mixed(hash, shape_of(i));
    return hash;
}

namespace {

// A shape as kept in the set: never 0, which marks a free place.
std::uint64_t kept_shape(std::uint64_t shape) {
    return shape == 0 ? 1 : shape;
}

}  // namespace

bool IdleSkip::known(std::uint64_t shape) const {
    shape = kept_shape(shape);
    for (std::size_t i = (shape >> 56) & (known_places - 1);; i = (i + 1) & (known_places - 1)) {
        if (known_[i] == shape) return true;
        if (known_[i] == 0) return false;
    }
}

void IdleSkip::remember(std::uint64_t shape) {
    shape = kept_shape(shape);
    std::size_t i = (shape >> 56) & (known_places - 1);
    while (known_[i] != 0) {
        if (known_[i] == shape) return;
        i = (i + 1) & (known_places - 1);
    }
    known_[i] = shape;
    ++known_count_;
}

// Every rotation, so that the loop is known again whichever of its calls a run starts with.
void IdleSkip::remember_period(int m) {
    if (known_count_ + m > known_kept) {
        known_.fill(0);
        known_count_ = 0;
    }
    for (int start = 0; start < m; ++start) remember(period_shape(m, start));
}

bool IdleSkip::extend_run(int m, std::uint64_t number) {
    Run& run = runs_[static_cast<std::size_t>(m)];
    if (run.last + 1 != number || run.first < first_counted_ + static_cast<std::uint64_t>(m)) {
        run.first = number;
        run.known = false;
    }
    run.last = number;
    // The calls in the repeating stretch are matched + m; a run is known from the moment it
    // holds its periods, or never in this run.
    const std::uint64_t matched = number - run.first + 1;
    const std::uint64_t periods = static_cast<std::uint64_t>((periods_alike - 1) * m);
    if (matched < periods) return false;
    if (matched == periods) run.known = known(period_shape(m, 0));
    if (run.known) return true;
    if (matched + static_cast<std::uint64_t>(m) < shortest_run) return false;
    remember_period(m);
    run.known = true;
    return true;
}

bool IdleSkip::note_quiet(std::uint64_t signature, std::uint64_t site, Nanos end,
                          Nanos same_until) {
    const std::uint64_t number = count_++;
    // In a loop found (the last call extended the run of that period), the call a period
    // before is the same as a rule: then the run goes on, known, and is the one found again. The
    // call before is a true link of the chain of same calls, if not always the latest one (that
    // only delays a skip).
    if (found_ != 0) {
        const std::uint64_t m = static_cast<std::uint64_t>(found_);
        const Call& before = call(number - m);
        // The calls of a run found all came after the last time the kinds were forgotten (their
        // links were made since), so the call before's kind is still in its place.
        if (before.signature == signature && before.site == site) {
            const std::uint32_t kind = before.kind;
            calls_[number & (kept - 1)] = {end - moved_, same_until, signature,
                                           site,         number - m, kind};
            kinds_[kind].last = number;
            runs_[m].last = number;
            return true;
        }
    }
    const std::uint32_t kind = kind_of(signature, site);
    Kind& of_kind = kinds_[kind];
    calls_[number & (kept - 1)] = {end - moved_, same_until, signature, site, of_kind.last, kind};
    of_kind.last = number;
    // The periods m at which the call m before was the same, shortest first: each extends its
    // run, the others' runs end. The first run long enough is the period found; the longer
    // ones are left to end (which only delays their skip, should the shorter one fail).
    found_ = 0;
    for (std::uint64_t before = call(number).same_before;
         before != none_before && before >= first_counted_; before = call(before).same_before) {
        const std::uint64_t m = number - before;
        if (m > static_cast<std::uint64_t>(longest_period)) break;
        if (extend_run(static_cast<int>(m), number)) {
            found_ = static_cast<int>(m);
            break;
        }
    }
    return found_ != 0;
}

void IdleSkip::skipped(Nanos span) {
    moved_ += span;
    // What the finder holds now is what it would hold had it seen only the last periods_alike
    // periods of the loop, at their new times: what the skipped periods were. The runs of the
    // other periods end (extend_run starts them afresh), which only delays their skip.
    const std::uint64_t stretch = static_cast<std::uint64_t>(periods_alike * found_);
    if (count_ - first_counted_ > stretch) first_counted_ = count_ - stretch;
    Run& run = runs_[static_cast<std::size_t>(found_)];
    run.first = std::max(run.first, first_counted_ + static_cast<std::uint64_t>(found_));
}

bool IdleSkip::period(Period& found) const {
    const int m = found_;
    if (m == 0 || back(m).end + moved_ < last_event_) return false;
    const Nanos length = back(0).end - back(m).end;
    // Equal calls cost the same; a period that took no time cannot be skipped.
    if (length <= 0 || back(m).end - back(2 * m).end != length) return false;
    found.length = length;
    found.same_until = never;
    for (int i = 0; i < m; ++i) found.same_until = std::min(found.same_until, back(i).same_until);
    return true;
}

}  // namespace sim
