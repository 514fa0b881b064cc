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
