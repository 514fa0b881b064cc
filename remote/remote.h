// Remote mode: the PC connects over the serial line, sends the batch list and its commands,
// and the machine counts and reports every count and event back.
#pragma once

#include <cstddef>

#include "core/state.h"
#include "remote/link_state.h"

class cSerial_Comm;

// The result of the remote functions that means the run is over: the E key or the PC's
// "Disconnect" (the character 'e').
constexpr int remote_ended = 101;
// The command buffer of the remote run: a command text of up to 19 characters and its NUL.
constexpr int command_size = 20;

// Shows the waiting screen and connects: the PC sends ENQ, the machine ACK, and the PC's ACK
// must be the first byte the machine reads 500 ms later (a lone ACK connects at once). 1 when
// connected, the port then in interrupt mode and the count cleared; remote_ended when the
// operator left with E, after the "Disconnect" frame has gone out.
int InitComm(cSerial_Comm* COM);

// Takes a waiting message while the run waits for Start. A command frame's text goes into
// cBuf; a parameter frame replaces sEPara and MotorSpLevel and puts its command into cBuf. A
// parameter frame that lacks fields, has a field longer than its place or more than 200
// batches is rejected whole, with a line on the console saying why. 'e' for the command
// "Disconnect", else 1.
char InitPara(char* cBuf);

// Parses a parameter frame (STX 'P' US ... ETX, its ETX within the first `length` bytes) into
// para, the speed text (10 bytes) and the command (command_size bytes): para is first filled
// with blanks, so every batch beyond those received reads 8224. Returns nullptr, or why the
// frame was rejected; nothing is written then.
const char* parse_parameter_frame(const char* frame, std::size_t length, DAR7Para& para,
                                  char* speed, char* command);

// The remote run: valves ready, "Wait to Start... !", then counting on Start, in totalize
// fashion when the first batch has no packets, else over the batch list. remote_ended when
// the operator or the PC ended it; 0 or 1 with iDump at 1 when a dump or reset asks for a
// fresh start.
int StartComm(cSerial_Comm* COM);

// The remote run's handling of a key: a command for the caller's next pass in cBuf1, and the
// status frames of the keys that change the run. iFlag_mode 0 while totalizing, 1 while
// counting the batch list.
void key_fun(char ch, char* cBuf1, cSerial_Comm* pm, int iFlag_mode);
// Clears the counter, reports count 0 with packet number lb and shows 0.
void Zero_fun(cSerial_Comm* pm, char* cSend, int lb);
// Empties the machine: fast feed until quiet_windows windows of about 2 s in a row bring no
// seed, then the valve's self clean; the valve ends open, the feeder stopped.
void Dump_Fun(int quiet_windows, cSerial_Comm* pm, char* cSend);
// Once per pass of batch counting: moves the valve as the end valve is cycled and reports
// "Empty" and "Full".
void Set_valve(cSerial_Comm* pm);
