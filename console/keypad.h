// The machine keypad and number entry.
#pragma once

class scr4x40;

class keypad {
  public:
    keypad();
    char wait_char();
    char get_char();
    int int_enter(int initial_value, scr4x40* display);

  private:
    char keychars[20];
};

// Waits on the machine keypad until one of `keys` is pressed and returns it; every key read
// stands in `selection`, and the others are ignored.
char wait_for_one_of(const char* keys);
