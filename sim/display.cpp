#include "sim/display.h"

namespace sim {

namespace {
constexpr std::uint8_t clear_code = 0x15;
constexpr std::uint8_t position_code = 0x1B;
}  // namespace

Display::Display() {
    for (auto& r : cells_) r.fill(' ');
}

void Display::receive(std::uint8_t byte) {
    if (recording) recorded.push_back(byte);
    if (expect_position_) {
        expect_position_ = false;
        cursor_ = byte;
        return;
    }
    if (byte == clear_code) {
        for (auto& r : cells_) r.fill(' ');
        cursor_ = 0;
        changed();
        return;
    }
    if (byte == position_code) {
        expect_position_ = true;
        return;
    }
    if (byte < 0x20) return;  // LF and the other control bytes show nothing
    int r = cursor_ / row_addresses;
    int c = cursor_ % row_addresses;
    if (r >= rows) return;
    cells_[r][c] = static_cast<char>(byte);
    if (c + 1 < row_addresses) ++cursor_;
    if (c < visible_columns) changed();
}

void Display::changed() {
    ++version_;
    if (on_change) on_change();
}

std::string Display::row(int n) const {
    return std::string(row_cells(n));
}

std::string Display::row_trimmed(int n) const {
    return std::string(row_view(n));
}

std::string_view Display::row_cells(int n) const {
    if (n < 1 || n > rows) return {};
    return {cells_[n - 1].data(), visible_columns};
}

std::string_view Display::row_view(int n) const {
    std::string_view text = row_cells(n);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
}

}  // namespace sim
