// The parts of the remote run that its files share.
#pragma once

#include <cstddef>

class cSerial_Comm;

// A command frame's text, from its fourth byte up to its ETX (within the first `length` bytes),
// into cBuf; false (cBuf kept) for a short message, a frame without its ETX, or a text longer
// than 19 characters or with a NUL in it, which is no command.
bool command_from_frame(const char* frame, std::size_t length, char* cBuf);
// Takes a waiting message while counting: its command, if it is a frame with one, replaces
// the buffer's. A parameter frame is not parsed now.
void take_command(char* cBuf);
// The buffer holds no command any more.
void blank_command(char* cBuf);
bool command_is(const char* cBuf, const char* text);
// A finished packet still waits at the end valve (a list ended, or was reset, before the
// operator took it out), the valve closed above it on the seeds sensed since.
bool packet_waits();

void print_at(int r, int c, const char* text);
// Prints `blanks` blanks at (r, c) and nothing after them.
void print_blanks(int r, int c, int blanks);
// Prints `blanks` blanks at (r, c), then the value at (r, c).
void print_over(int r, int c, int blanks, const char* text);
void print_over(int r, int c, int blanks, long value);
// Once the list is complete, Repeat and Recycle clear its messages ("Complete batch count!",
// "2-Repeat") and show the first batch again.
void clear_list_messages();

// The feed speed that can drive the feeder for one the PC or the operator asked for: the asked
// one when above 0, else (empty, 0, not a number) the speed of the period in use, 50 when there
// is none yet.
int usable_speed(int asked);
// The feed speed shown for the period in use (key 5 and 6 scale the period).
int speed_of_period();

int remote_totalize(cSerial_Comm* COM, char* cBuf, char* cSend);
int remote_batch_count(cSerial_Comm* COM, char* cBuf, char* cSend);
