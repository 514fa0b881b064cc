// The terminal the front panel draws on, through curses: lines of text put where they belong,
// only those that changed, and the keys typed.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

struct screen;

namespace app {

class Terminal {
  public:
    // Takes over the terminal on `out` and `in`; throws when there is none that curses can
    // drive.
    Terminal(std::FILE* out, std::FILE* in);
    ~Terminal();
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    int columns() const;
    int rows() const;
    // Puts `lines` on the screen, one a row, handing curses only the rows that changed.
    void draw(const std::vector<std::string>& lines);
    // After a resize every line is drawn again.
    void forget() { shown_.clear(); }
    // The next key typed, or -1 when there is none now.
    int key();
    // What the terminal shows on `row`, as curses has put it there (trailing blanks dropped).
    std::string shown_row(int row) const;

  private:
    struct screen* screen_ = nullptr;
    std::vector<std::string> shown_;
};

}  // namespace app
