// The console trace as the panel shows it: the last lines the program wrote to its standard
// output, kept across power cycles (each machine has a console of its own).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace app {

class ConsoleTrace {
  public:
    static constexpr std::size_t kept_lines = 200;

    void append(std::string_view text);
    // Up to `count` lines, oldest first; a line still being written is the last.
    std::vector<std::string> last(std::size_t count) const;
    // Counts every change, so that the panel redraws only when needed.
    std::uint64_t version() const { return version_; }

  private:
    std::deque<std::string> lines_{std::string{}};
    std::uint64_t version_ = 0;
};

}  // namespace app
