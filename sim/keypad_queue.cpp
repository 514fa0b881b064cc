#include "sim/keypad_queue.h"

namespace sim {

int KeypadQueue::key_number(char key) {
    if (key == 'x') return 0;
    auto at = layout.find(key);
    return at == std::string_view::npos ? 0 : static_cast<int>(at);
}

int KeypadQueue::take() {
    if (waiting_.empty()) return 0;
    int key = waiting_.front();
    waiting_.pop_front();
    return key;
}

}  // namespace sim
