// The PC's three-letter short messages (query, clear) as the counting screens take them.
#pragma once

constexpr int short_message_length = 3;

// Takes a waiting message from the PC into `text`, with the interrupt flag off so that the
// length test and the taking see the same text. A flagged text of exactly two characters is
// left waiting, flag and all; false then, and when nothing waits.
bool take_short_message(char* text, int size);
// The first three characters of `text` are `letters` (lower case), each in either case.
bool is_short_message(const char* text, const char* letters);
