// The controller's console: everything the program writes to its standard output.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace sim {

class Console {
  public:
    void write(std::string_view text);
    const std::string& text() const { return text_; }
    // Called with each piece written.
    std::function<void(std::string_view)> on_write;

  private:
    // A long run keeps the most recent part only.
    static constexpr std::size_t kept = 1 << 20;
    std::string text_;
};

}  // namespace sim
