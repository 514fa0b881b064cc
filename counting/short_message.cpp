/*
 * Takes a flagged PC message without waiting for one, and matches its opening letters against a
 * command.
 */
#include "counting/short_message.h"

#include "core/state.h"
#include "platform/platform.h"
#include "remote/s_comm.h"

namespace {

bool two_characters_waiting() {
    return cStr[0] != 0 && cStr[1] != 0 && cStr[2] == 0;
}

}  // namespace

bool take_short_message(char* text, int size) {
    dos::disable();
    bool taken = false;
    if (iStrFlag == 1 && !two_characters_waiting()) taken = take_message(text, size) == 1;
    dos::enable();
    return taken;
}

bool is_short_message(const char* text, const char* letters) {
    for (int i = 0; i < short_message_length; ++i) {
        // For 'q' the second comparison is with 'Q'; a shorter text fails at its terminating zero,
        // before anything beyond is read.
        if (text[i] != letters[i] && text[i] != letters[i] - 'a' + 'A') return false;
    }
    return true;
}
