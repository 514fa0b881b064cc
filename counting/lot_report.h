// The report line of the last seed lot, which the clean-out menu sends to the PC.
#pragma once

class cSerial_Comm;

// "n,packets,seeds,...,dumped" LF CR and a NUL, for the iBatchNo lines run in the last lot,
// sent whole on the serial line and written to the console.
void send_lot_report(cSerial_Comm* COM);
// Answers the PC's query short message with the report line; other texts are dropped.
void answer_lot_query(cSerial_Comm* COM);
