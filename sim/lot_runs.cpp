/*
 * Seeds are held as a queue in a vector: runs join at the back and head_ marks the first one not
 * yet taken, so taking moves an index instead of shifting the list. Scans therefore start at
 * head_, not at 0. total_ is kept in step with the runs, so it can be read without a scan.
 */
#include "sim/lot_runs.h"

#include <algorithm>

namespace sim {

void LotRuns::add(int lot, long seeds) {
    if (seeds <= 0) return;
    total_ += seeds;
    // The size check comes first because back() must not be called on an empty list.
    if (runs_.size() > head_ && runs_.back().lot == lot) {
        runs_.back().seeds += seeds;
        return;
    }
    runs_.push_back({lot, seeds});
}

void LotRuns::add(const LotRuns& other) {
    for (std::size_t i = other.head_; i < other.runs_.size(); ++i)
        add(other.runs_[i].lot, other.runs_[i].seeds);
}

void LotRuns::move_front(long seeds, LotRuns& into) {
    // Taking 6 from (1,5),(2,3) moves the 5 of lot 1, steps head_, then moves 1 of lot 2 and
    // leaves (2,2).
    while (seeds > 0 && head_ < runs_.size()) {
        Run& front = runs_[head_];
        const long moved = std::min(seeds, front.seeds);
        into.add(front.lot, moved);
        front.seeds -= moved;
        total_ -= moved;
        seeds -= moved;
        if (front.seeds == 0) ++head_;
    }
    drop_taken();
}

void LotRuns::move_all(LotRuns& into) {
    into.add(*this);
    clear();
}

long LotRuns::of(int lot) const {
    long seeds = 0;
    for (std::size_t i = head_; i < runs_.size(); ++i)
        if (runs_[i].lot == lot) seeds += runs_[i].seeds;
    return seeds;
}

std::size_t LotRuns::lots() const {
    return by_lot().size();
}

// Runs (1,5),(2,3),(1,2) give (1,7),(2,3).
std::vector<LotRuns::Run> LotRuns::by_lot() const {
    std::vector<Run> lots;
    for (std::size_t i = head_; i < runs_.size(); ++i) {
        auto same = std::find_if(lots.begin(), lots.end(),
                                 [&](const Run& run) { return run.lot == runs_[i].lot; });
        if (same == lots.end())
            lots.push_back(runs_[i]);
        else
            same->seeds += runs_[i].seeds;
    }
    return lots;
}

void LotRuns::add_to(std::vector<long>& sums) const {
    for (std::size_t i = head_; i < runs_.size(); ++i) {
        const auto lot = static_cast<std::size_t>(runs_[i].lot);
        // Lot 3 with two sums grows the list to four. Lot numbers must not be negative here, since
        // they serve as the index.
        if (sums.size() <= lot) sums.resize(lot + 1, 0);
        sums[lot] += runs_[i].seeds;
    }
}

void LotRuns::clear() {
    runs_.clear();
    head_ = 0;
    total_ = 0;
}

// The runs taken from the front are forgotten once they are half of the list, so that taking
// seed after seed costs O(1) each and the list stays as long as the runs it holds.
void LotRuns::drop_taken() {
    if (head_ == runs_.size()) {
        runs_.clear();
        head_ = 0;
    } else if (head_ > 8 && head_ * 2 > runs_.size()) {
        // With 9 runs taken, a list of 17 is cut and one of 18 is not yet.
        runs_.erase(runs_.begin(), runs_.begin() + static_cast<std::ptrdiff_t>(head_));
        head_ = 0;
    }
}

}  // namespace sim
