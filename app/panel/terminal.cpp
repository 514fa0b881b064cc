#include "app/panel/terminal.h"

#include <curses.h>

#include <stdexcept>

namespace app {

Terminal::Terminal(std::FILE* out, std::FILE* in) {
    // newterm, unlike initscr, reports an unknown terminal instead of ending the process.
    screen_ = newterm(nullptr, out, in);
    if (!screen_) throw std::runtime_error("cannot drive this terminal (TERM unknown?)");
    cbreak();
    noecho();
    nonl();
    keypad(stdscr, TRUE);
    nodelay(stdscr, TRUE);
    set_escdelay(25);  // Esc is the keypad's E: a lone Esc must not wait a second
    curs_set(0);
}

Terminal::~Terminal() {
    endwin();
    delscreen(screen_);
}

int Terminal::columns() const {
    return COLS;
}

int Terminal::rows() const {
    return LINES;
}

void Terminal::draw(const std::vector<std::string>& lines) {
    if (lines.size() != shown_.size()) {
        shown_.assign(lines.size(), std::string(1, '\0'));
        clear();
    }
    bool changed = false;
    for (std::size_t row = 0; row < lines.size(); ++row) {
        if (lines[row] == shown_[row]) continue;
        const int width = std::min(static_cast<int>(lines[row].size()), COLS);
        mvaddnstr(static_cast<int>(row), 0, lines[row].c_str(), width);
        // A line that fills the row leaves the cursor on the next one: clearing to the end of
        // "the line" then would blank the row below.
        if (width < COLS) clrtoeol();
        shown_[row] = lines[row];
        changed = true;
    }
    if (changed) refresh();
}

int Terminal::key() {
    int key = getch();
    return key == ERR ? -1 : key;
}

std::string Terminal::shown_row(int row) const {
    std::string text(static_cast<std::size_t>(COLS), ' ');
    for (int column = 0; column < COLS; ++column)
        text[static_cast<std::size_t>(column)] =
            static_cast<char>(mvwinch(curscr, row, column) & A_CHARTEXT);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

}  // namespace app
