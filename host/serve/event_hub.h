// Tells the page's event streams that something they show has changed. Each stream remembers
// the last version it sent and sleeps until a newer one is there (or its keep-alive is due),
// so a stream costs nothing while the machines are quiet and never sends faster than they
// change.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace host {

class EventHub {
  public:
    void changed() {
        {
            std::lock_guard lock(mutex_);
            ++version_;
        }
        wake_.notify_all();
    }
    void close() {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        wake_.notify_all();
    }
    bool closed() const {
        std::lock_guard lock(mutex_);
        return closed_;
    }
    std::uint64_t version() const {
        std::lock_guard lock(mutex_);
        return version_;
    }
    // The version once it is past `seen`, or `seen` when `limit` passed first or the hub closed.
    std::uint64_t wait_past(std::uint64_t seen, std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        wake_.wait_for(lock, limit, [&] { return closed_ || version_ > seen; });
        return closed_ ? seen : version_;
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::uint64_t version_ = 1;
    bool closed_ = false;
};

}  // namespace host
