// The serial port to the PC (COM2) and its receive interrupt.
#pragma once

class keypad;

// The program's serial port: COM2, its registers from 0x2F8, its receive interrupt on vector
// 0x0B (IRQ 3), at 9600 baud.
constexpr int com2_base = 0x2F8;
constexpr int com2_vector = 0x0B;
constexpr int com2_baud = 9600;

struct sSerial_Add {
    int Base_add;
    int LineCtr_add;
    int LineStat_add;
};

class cSerial_Comm {
  public:
    // Notes the register ports and the divisor for the baud rate; touches no port.
    cSerial_Comm(int iCombase, int iBaud_rate);
    ~cSerial_Comm();
    cSerial_Comm(const cSerial_Comm&) = delete;
    cSerial_Comm& operator=(const cSerial_Comm&) = delete;

    // 9600 baud, 7 data bits, odd parity, 1 stop bit, FIFOs on (trigger 14), OUT2 on.
    void Initial();
    // Both send the first iLen bytes of ch, polled, each after the transmitter has emptied
    // and a further 2 ms. Send_Str1 always returns 1.
    void Send_chr(const char* ch, int iLen);
    int Send_Str1(const char* ch, int iLen);
    // Polled receive of one frame: bytes before STX are dropped, STX and ETX are stored, no
    // NUL is added. 1 when it ended on ETX with fewer than iLen bytes stored, 0 when cBuf
    // filled up.
    int Get_str(char* cBuf, int iLen);
    // Waits for a received byte or the E key; returns the byte, or 'e' for the key.
    char WaitENQ();
    // ACK at once, without waiting for the transmitter.
    void ReplyACK();
    // Drops one byte, then waits like WaitENQ leaving the byte unread: 'e' for the key, else 1.
    char Wait_Read();
    // One read of the receive buffer, sign-extended.
    int Getport_R_stat();

  private:
    sSerial_Add mAdd;
    int miDiviser;
    keypad* kp;
};

// The receive interrupt handler for vector 0x0B (IRQ 3): one byte per call into cStr. A byte
// behind a carrier drop (the modem status's delta carrier bit) first closes the open message. A
// message that would pass the end of cStr is dropped whole: its bytes are not stored, any
// message waiting in cStr is lost (iStrFlag = 0), and the rest of it up to its ETX is skipped
// (iFlag stays 1, iBuffin stays at receive_buffer_size) before the handler looks for the next
// message.
void PORTcom2();
// Forgets a message that an earlier connection left open (its ETX never came), so that it
// cannot swallow the first message of the next; a complete message waiting is kept. Called
// with the receive interrupt off.
void drop_open_message();
// Receive interrupt on (IRQ 3 unmasked) / off (mask untouched) / off for good, IRQ 3 masked
// and the vector of start-up given back.
void Interrup_enable();
void Interrup_disable();
void Interrup_back();

// Takes the waiting message out of cStr, if iStrFlag says one is there: with IRQ 3 masked at
// the interrupt controller, so that a following message cannot tear it, it clears iStrFlag,
// copies cStr (the message from index 0, and whatever lies behind it) into dest, at most
// size - 1 bytes and then a NUL, and zeroes the first 20 bytes of cStr as every consumer
// does. The mask is then put back as it was. Returns 1 when a message was taken, else 0 (dest
// untouched). A waiting message over which the next one has already begun to arrive (iFlag
// is 1) is torn: it is dropped (iStrFlag = 0) and 0 returned.
int take_message(char* dest, int size);
// As take_message, but only a message whose text up to its first NUL is longer than two
// characters is taken; a shorter one stays waiting, flag and all, until the next message
// replaces it. The interrupt flag is off from the test to the copy, so both see one text.
int take_long_message(char* dest, int size);
