// Name entry by row and column digits on the keypad.
#pragma once

int string_enter(const char* message, char* entry);
