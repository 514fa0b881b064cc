#include "sim/clock.h"

namespace sim {

std::uint32_t Clock::take_slot() {
    if (free_slots_.empty()) {
        slots_.emplace_back();
        return static_cast<std::uint32_t>(slots_.size() - 1);
    }
    const std::uint32_t slot = free_slots_.back();
    free_slots_.pop_back();
    return slot;
}

void Clock::free_slot(std::uint32_t slot) {
    slots_[slot].seq = 0;
    free_slots_.push_back(slot);
}

// Sift up and down by hand: std::push_heap and pop_heap order the other way round and move
// the entry more often.
void Clock::push(Entry entry) {
    std::size_t i = heap_.size();
    heap_.push_back(entry);
    while (i > 0) {
        const std::size_t parent = (i - 1) / 2;
        if (!(entry < heap_[parent])) break;
        heap_[i] = heap_[parent];
        i = parent;
    }
    heap_[i] = entry;
}

void Clock::pop() {
    const Entry last = heap_.back();
    heap_.pop_back();
    const std::size_t size = heap_.size();
    if (size == 0) return;
    std::size_t i = 0;
    for (;;) {
        std::size_t child = 2 * i + 1;
        if (child >= size) break;
        if (child + 1 < size && heap_[child + 1] < heap_[child]) ++child;
        if (!(heap_[child] < last)) break;
        heap_[i] = heap_[child];
        i = child;
    }
    heap_[i] = last;
}

void Clock::drop_cancelled() {
    while (!heap_.empty() && slots_[heap_.front().slot].seq != heap_.front().seq) {
        pop();
        --cancelled_in_heap_;
    }
}

void Clock::cancel(EventId id) {
    if (!pending(id)) return;
    slots_[id.slot].action.reset();
    free_slot(id.slot);
    ++cancelled_in_heap_;
    drop_cancelled();
    // Cancelled events far ahead would otherwise pile up until their time comes.
    if (cancelled_in_heap_ > 64 && cancelled_in_heap_ > heap_.size() / 2) {
        std::vector<Entry> live;
        live.reserve(heap_.size() - cancelled_in_heap_);
        for (const Entry& entry : heap_)
            if (slots_[entry.slot].seq == entry.seq) live.push_back(entry);
        heap_.clear();
        cancelled_in_heap_ = 0;
        for (const Entry& entry : live) push(entry);
    }
}

void Clock::run_due(Nanos when) {
    while (!heap_.empty() && heap_.front().when <= when) {
        const Entry first = heap_.front();
        pop();
        drop_cancelled();
        now_ = first.when;
        // The slot is free before the action runs, so that the action may schedule again;
        // the action itself moves out of it first.
        Action action = std::move(slots_[first.slot].action);
        free_slot(first.slot);
        ++events_run_;
        action();
    }
}

}  // namespace sim
