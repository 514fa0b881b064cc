/*
 * Appends output, cutting it to the newest 512 KiB once past 1 MiB, then calls on_write.
 */
#include "sim/console.h"

namespace sim {

void Console::write(std::string_view text) {
    text_.append(text);
    if (text_.size() > kept) text_.erase(0, text_.size() - kept / 2);
    if (on_write) on_write(text);
}

}  // namespace sim
