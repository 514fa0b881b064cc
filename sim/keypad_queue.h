// The machine's keypad as the controller firmware reports it: a queue of key presses; each
// read takes the oldest or gives 0 when none is waiting.
#pragma once

#include <deque>
#include <string_view>

namespace sim {

class KeypadQueue {
  public:
    // The keys in key-number order; key number 0 is "no key".
    static constexpr std::string_view layout = "x789e456b123h0 *n";

    // Key number of a keypad character, 0 when the keypad has no such key.
    static int key_number(char key);

    void press(int key_number) { waiting_.push_back(key_number); }
    int take();
    bool empty() const { return waiting_.empty(); }
    std::size_t size() const { return waiting_.size(); }
    void clear() { waiting_.clear(); }

  private:
    std::deque<int> waiting_;
};

}  // namespace sim
