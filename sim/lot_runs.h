// Seeds of one or more lots in the order they lie, as runs of (lot, seeds): a hopper, the
// seeds in flight, a valve, a packet. Compact however many seeds there are, and cheap to take
// one seed from the front of, so that the seed path can follow every seed's lot.
#pragma once

#include <cstddef>
#include <vector>

namespace sim {

class LotRuns {
  public:
    struct Run {
        int lot;  // the seed path's number for the lot
        long seeds;
        bool operator==(const Run&) const = default;
    };

    // Seeds of `lot` behind those already here.
    void add(int lot, long seeds);
    // All of `other` behind those already here, in its order.
    void add(const LotRuns& other);
    // Moves the first `seeds` (all there are, at most) behind those of `into`.
    void move_front(long seeds, LotRuns& into);
    // Moves all of them behind those of `into`.
    void move_all(LotRuns& into);

    long total() const { return total_; }
    bool empty() const { return total_ == 0; }
    long of(int lot) const;
    // The lot of the first seed; -1 when there is none.
    int front_lot() const { return empty() ? -1 : runs_[head_].lot; }
    // How many lots the seeds here belong to.
    std::size_t lots() const;
    // The runs, front first; runs of the same lot next to each other are one.
    std::vector<Run> runs() const { return {runs_.begin() + head_, runs_.end()}; }
    // The seeds of each lot, one entry a lot in the order their first seeds lie.
    std::vector<Run> by_lot() const;
    // Adds the seeds of each lot to `sums` (indexed by lot, grown as needed).
    void add_to(std::vector<long>& sums) const;
    void clear();

  private:
    void drop_taken();

    std::vector<Run> runs_;
    std::size_t head_ = 0;  // runs before it have been taken
    long total_ = 0;
};

}  // namespace sim
