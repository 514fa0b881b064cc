// The four-line display module on the printer port: 0x15 clears, 0x1B p places the cursor at
// row p >> 6, column p & 63 (both from 0), any other printable byte is shown at the cursor,
// which then moves on. Each row has 64 addresses of which columns 0-39 are visible; a
// character past column 40 lands in the invisible part of its row and one past the row's
// end is lost. LF and other control bytes show nothing and do not move the cursor.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

class Display {
  public:
    static constexpr int rows = 4;
    static constexpr int visible_columns = 40;
    static constexpr int row_addresses = 64;

    Display();
    void receive(std::uint8_t byte);

    // Row n (1-4), columns 1-40 as shown.
    std::string row(int n) const;
    // The same without trailing blanks.
    std::string row_trimmed(int n) const;
    // The same, as a view of the display that holds until it next changes.
    std::string_view row_view(int n) const;
    // Row n (1-4), columns 1-40 as shown, as such a view.
    std::string_view row_cells(int n) const;
    int cursor_row() const { return cursor_ / row_addresses; }
    int cursor_column() const { return cursor_ % row_addresses; }
    // Counts every change of what is shown, so that a front end redraws only when needed.
    std::uint64_t version() const { return version_; }
    // Called after each change of what is shown.
    std::function<void()> on_change;

    // Every byte received, for tests of the byte stream; kept only while recording is on.
    bool recording = false;
    std::vector<std::uint8_t> recorded;

  private:
    void changed();

    std::array<std::array<char, row_addresses>, rows> cells_;
    int cursor_ = 0;
    bool expect_position_ = false;
    std::uint64_t version_ = 0;
};

}  // namespace sim
