// The four-line operator display on the printer port.
#pragma once

class scr4x40 {
  public:
    scr4x40();
    void clear();
    void print(const char* msg);
    void print(char c);
    void print(int i);
    void print(long l);
    void rc(int r, int c);
    void clear_topline();
    void set_topflag(int iFlag);
    int get_r();
    int get_c();

  private:
    int row;
    int col;
    int iTop;
};
