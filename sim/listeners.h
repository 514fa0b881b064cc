// Listeners to one kind of event of the machine. Several can listen at once (the front panel,
// a scenario, the simulated operator); they are called in the order they were added.
#pragma once

#include <functional>
#include <utility>
#include <vector>

namespace sim {

template <class... Args>
class Listeners {
  public:
    using Listener = std::function<void(Args...)>;

    void add(Listener listener) { listeners_.push_back(std::move(listener)); }
    void notify(Args... args) const {
        for (const Listener& listener : listeners_) listener(args...);
    }

  private:
    std::vector<Listener> listeners_;
};

}  // namespace sim
