#include "app/runtime/console_trace.h"

namespace app {

// Each write is a message of its own: one that does not begin a line of its own (the traces
// begin with their line feed, a report ends with it) goes on a new line all the same, so that
// two never run together ("... = 17No of Character 18").
void ConsoleTrace::append(std::string_view text) {
    if (text.empty()) return;
    if (!lines_.back().empty() && text.front() != '\n') {
        lines_.emplace_back();
        if (lines_.size() > kept_lines) lines_.pop_front();
    }
    for (char c : text) {
        if (c == '\n') {
            lines_.emplace_back();
            if (lines_.size() > kept_lines) lines_.pop_front();
        } else if (c == '\t') {
            lines_.back() += ' ';
        } else if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) {
            lines_.back() += c;
        }
        // CR and the other control bytes would move the terminal's cursor: left out.
    }
    ++version_;
}

std::vector<std::string> ConsoleTrace::last(std::size_t count) const {
    std::size_t end = lines_.size();
    if (lines_.back().empty()) --end;  // no line begun after the last line feed
    std::size_t begin = end > count ? end - count : 0;
    return {lines_.begin() + static_cast<std::ptrdiff_t>(begin),
            lines_.begin() + static_cast<std::ptrdiff_t>(end)};
}

}  // namespace app
