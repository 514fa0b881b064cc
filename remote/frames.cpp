/*
 * Formats status and count frames in a char buffer and hands it to Send_chr with its length.
 */
#include "remote/frames.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "remote/s_comm.h"

int build_status_frame(char* frame, const char* word) {
    // A word of up to 14 characters fits: 3 + 14 + 2 + NUL = 20 bytes.
    std::snprintf(frame, status_frame_size, "%c%c%c%s%c%c", STX, 'c', US, word, US, ETX);
    return static_cast<int>(std::strlen(frame)) + 1;
}

int build_count_frame(char* frame, long count, int packet) {
    // Narrowed to 32 bits first, so -1 goes out as 4294967295 even where long is 64 bits.
    const auto wire_count = static_cast<unsigned long>(static_cast<std::uint32_t>(count));
    std::snprintf(frame, count_frame_size, "%c%c%c%lu%c%d%c%c", STX, 'd', US, wire_count, US,
                  packet, US, ETX);
    return static_cast<int>(std::strlen(frame)) + 1;
}

void Send_status(cSerial_Comm* COM, const char* word) {
    char frame[status_frame_size];
    COM->Send_chr(frame, build_status_frame(frame, word));
}

void Send_count(cSerial_Comm* COM, char* cSend, long count, int packet) {
    COM->Send_chr(cSend, build_count_frame(cSend, count, packet));
}
