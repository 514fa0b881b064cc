// Virtual time and the one ordered queue of timed events of the simulated machine.
#pragma once

#include <climits>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace sim {

using Nanos = std::int64_t;
constexpr Nanos us = 1'000;
constexpr Nanos ms = 1'000'000;
constexpr Nanos sec = 1'000'000'000;

// Events are keyed by (time, sequence) so that ties run in the order they were scheduled,
// the same way every run. A machine runs a few events per seed and per byte on the line, for
// hours of virtual time: each waits in a slot of a pool that is reused, ordered by a binary
// heap of (time, sequence, slot), so that scheduling and running one allocates nothing once
// the pool has grown to the most events pending at once.
class Clock {
  public:
    // What an event does: a callable without arguments. One that is trivially copyable and no
    // larger than two pointers (a lambda capturing `this`, say) is kept in place; any other is
    // kept on the heap.
    class Action {
      public:
        Action() = default;
        template <class F>
        requires(!std::is_same_v<std::decay_t<F>, Action>) explicit Action(F&& action) {
            using Held = std::decay_t<F>;
            if constexpr (sizeof(Held) <= sizeof(storage_) && alignof(Held) <= alignof(void*) &&
                          std::is_trivially_copyable_v<Held>) {
                ::new (static_cast<void*>(storage_)) Held(std::forward<F>(action));
                invoke_ = [](Action& self) {
                    (*std::launder(reinterpret_cast<Held*>(self.storage_)))();
                };
            } else {
                Held* held = new Held(std::forward<F>(action));
                std::memcpy(storage_, &held, sizeof held);
                invoke_ = [](Action& self) { (*self.heap<Held>())(); };
                destroy_ = [](Action& self) { delete self.heap<Held>(); };
            }
        }
        // Moved by copying its bytes: the one moved from holds nothing.
        Action(Action&& other) noexcept { take(other); }
        Action& operator=(Action&& other) noexcept {
            if (this != &other) {
                reset();
                take(other);
            }
            return *this;
        }
        Action(const Action&) = delete;
        Action& operator=(const Action&) = delete;
        ~Action() { reset(); }
        explicit operator bool() const { return invoke_ != nullptr; }
        void operator()() { invoke_(*this); }
        void reset() {
            if (destroy_) destroy_(*this);
            invoke_ = nullptr;
            destroy_ = nullptr;
        }

      private:
        template <class Held>
        Held* heap() {
            Held* held;
            std::memcpy(&held, storage_, sizeof held);
            return held;
        }
        void take(Action& other) {
            std::memcpy(storage_, other.storage_, sizeof storage_);
            invoke_ = std::exchange(other.invoke_, nullptr);
            destroy_ = std::exchange(other.destroy_, nullptr);
        }

        void (*invoke_)(Action&) = nullptr;
        void (*destroy_)(Action&) = nullptr;  // null for one kept in place
        alignas(void*) unsigned char storage_[2 * sizeof(void*)] = {};
    };
    struct EventId {
        Nanos when = -1;
        std::uint64_t seq = 0;
        std::uint32_t slot = 0;
    };

    Nanos now() const { return now_; }
    template <class F>
    EventId at(Nanos when, F&& action) {
        if (when < now_) when = now_;
        const std::uint32_t slot = take_slot();
        const EventId id{when, ++next_seq_, slot};
        slots_[slot].seq = id.seq;
        slots_[slot].action = Action(std::forward<F>(action));
        push({when, id.seq, slot});
        return id;
    }
    template <class F>
    EventId after(Nanos delay, F&& action) {
        return at(now_ + delay, std::forward<F>(action));
    }
    void cancel(EventId id);
    bool pending(EventId id) const {
        return id.seq != 0 && id.slot < slots_.size() && slots_[id.slot].seq == id.seq;
    }
    // Time of the earliest event, or -1 when none is queued.
    Nanos next_event_time() const { return heap_.empty() ? -1 : heap_.front().when; }
    // Time of the earliest event, or the largest time when none is queued.
    Nanos next_due() const { return heap_.empty() ? INT64_MAX : heap_.front().when; }
    // How many events have run so far.
    std::uint64_t events_run() const { return events_run_; }
    // Runs every event due at or before `when`, each at its own time, then sets the time to
    // `when` (never backwards).
    void advance_to(Nanos when) {
        if (when >= next_due()) run_due(when);
        if (when > now_) now_ = when;
    }

  private:
    struct Entry {
        Nanos when;
        std::uint64_t seq;
        std::uint32_t slot;
        bool operator<(const Entry& other) const {
            return when != other.when ? when < other.when : seq < other.seq;
        }
    };
    struct Slot {
        std::uint64_t seq = 0;  // of the event waiting in it; 0 while free
        Action action;
    };

    void run_due(Nanos when);
    std::uint32_t take_slot();
    void free_slot(std::uint32_t slot);
    void push(Entry entry);
    void pop();
    // Drops cancelled events off the top, so that the top is always one still to run.
    void drop_cancelled();

    Nanos now_ = 0;
    std::uint64_t next_seq_ = 0;
    std::uint64_t events_run_ = 0;
    // A min-heap on (when, seq): heap_[0] is the next event. A cancelled event's entry stays
    // until it comes to the top (its slot's sequence then differs).
    std::vector<Entry> heap_;
    std::vector<Slot> slots_;
    std::vector<std::uint32_t> free_slots_;
    std::size_t cancelled_in_heap_ = 0;
};

}  // namespace sim
