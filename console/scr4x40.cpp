/*
 * Drives the display by sending single bytes through the BIOS printer call. Text and numbers all
 * end in the one-character print, which also advances the column kept here. The display is never
 * read back, so get_r and get_c report only this local record, which clear or rc must set first.
 */
#include "console/scr4x40.h"

#include <cstdio>

#include "platform/platform.h"

namespace {

constexpr int print_character = 0;
constexpr int printer_port = 0;
constexpr char clear_code = 0x15;
constexpr char position_code = 0x1B;
constexpr int last_row_index = 3;
constexpr int last_column_index = 39;
constexpr int row_stride = 64;

void send(char byte) {
    dos::bios_printer(print_character, static_cast<unsigned char>(byte), printer_port);
}

}  // namespace

scr4x40::scr4x40() : iTop(1) {}

void scr4x40::clear() {
    send(clear_code);
    row = 1;
    col = 1;
    iTop = 1;
}

void scr4x40::print(const char* msg) {
    for (; *msg; ++msg) print(*msg);
}

void scr4x40::print(char c) {
    // A zero byte goes out as a blank.
    send(c == 0 ? ' ' : c);
    ++col;
    if (col > 39) col = 39;
}

void scr4x40::print(int i) {
    print(static_cast<long>(i));
}

void scr4x40::print(long l) {
    // Room for every long, so that no number can run past the text buffer.
    char text[24];
    std::snprintf(text, sizeof text, "%ld", l);
    print(text);
}

void scr4x40::rc(int r, int c) {
    row = r;
    col = c;
    int r_index = r - 1 > last_row_index ? last_row_index : r - 1;
    int c_index = c - 1 > last_column_index ? last_column_index : c - 1;
    send(position_code);
    // Row and column share one byte: row 2, column 5 gives 1 * 64 + 4 = 68.
    send(static_cast<char>(r_index * row_stride + c_index));
}

void scr4x40::clear_topline() {
    // Works only after set_topflag(0), and each clear sets the flag back to 1.
    if (iTop != 0) return;
    for (int c = 1; c <= 40; ++c) {
        rc(1, c);
        print(' ');
    }
}

void scr4x40::set_topflag(int iFlag) {
    iTop = iFlag;
}

int scr4x40::get_r() {
    return row;
}

int scr4x40::get_c() {
    return col;
}
