// The screens of independent mode by number, and the functions that draw them.
#pragma once

class cSerial_Comm;

// Runs screen `number`; false when there is no such screen.
bool run_screen(int number, cSerial_Comm* COM);

// The screens built so far; each joins the table in screen_table.cpp.
void s1();
void s2();
void s4();
void s5();
void s6(cSerial_Comm* COM);
void s10();
void s11();
void s60();
void s61();
void s62();
void s63();
void s64();
void s65();
