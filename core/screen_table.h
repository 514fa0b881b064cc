// The screens of independent mode by number, and the functions that draw them.
#pragma once

class cSerial_Comm;

// Runs screen `number`; false when there is no such screen.
bool run_screen(int number, cSerial_Comm* COM);

void s1();
void s2();
void s4();
void s5();
void s6(cSerial_Comm* COM);
void s10();
void s11();
void s12();
void s13();
void s14();
void s15();
void s16();
void s17();
void s18();
void s19();
void s23();
void s24();
void s25();
void s26(cSerial_Comm* COM);
void s27();
void s28();
void s29();
void s30();
void s33();
void s34();
void s40();
void s50();
void s60();
void s61();
void s62();
void s63();
void s64();
void s65();
void s70();
void s71();
void s72();
void s80();
void s81();
void s82();
