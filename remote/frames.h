// The frames the machine sends the PC, and the bytes that make them. Every frame goes out
// with the NUL that ends its text, as the PC expects one after each.
#pragma once

class cSerial_Comm;

constexpr char STX = 0x02;
constexpr char ETX = 0x03;
constexpr char ENQ = 0x05;
constexpr char ACK = 0x06;
constexpr char US = 0x1F;

// Room for a status frame and for a count frame, their NUL included.
constexpr int status_frame_size = 20;
constexpr int count_frame_size = 30;

// STX 'c' US word US ETX, then the NUL: the number of bytes to send (text length plus 1).
int build_status_frame(char* frame, const char* word);
// STX 'd' US count US packet US ETX, then the NUL: the count as the 32-bit unsigned number it
// is on the wire, the packet number as it stands. Returns the number of bytes to send.
int build_count_frame(char* frame, long count, int packet);

void Send_status(cSerial_Comm* COM, const char* word);
// Builds the count frame in cSend (at least count_frame_size bytes) and sends it.
void Send_count(cSerial_Comm* COM, char* cSend, long count, int packet);
