// The connection handshake, polled, before the receive interrupt is on.
#include "console/keypad.h"
#include "console/scr4x40.h"
#include "core/state.h"
#include "devices/ctcard.h"
#include "platform/platform.h"
#include "remote/frames.h"
#include "remote/remote.h"
#include "remote/remote_run.h"
#include "remote/s_comm.h"

namespace {
// How long the PC has to answer the machine's ACK with its own.
constexpr unsigned ack_window_ms = 500;
}  // namespace

int InitComm(cSerial_Comm* COM) {
    set_remote_link_state(remote_link::waiting_for_connection);
    d.clear();
    print_at(2, 2, "Waiting for Connection...\n");
    print_at(3, 2, "Exit: Press E\n");

    bool answered = false;
    int c = 0;
    do {
        if (!answered) {
            c = COM->WaitENQ();
            if (c == ENQ) {
                COM->ReplyACK();
                answered = true;
            }
        } else {
            dos::delay_ms(ack_window_ms);
            c = COM->Getport_R_stat();
            answered = false;
        }
    } while (c != ACK && c != 'e');

    if (c == 'e') {
        Send_status(COM, "Disconnect");
        set_remote_link_state(remote_link::off);
        return remote_ended;
    }
    // A frame the last PC left half sent would take in the first frame of this one.
    drop_open_message();
    Interrup_enable();
    ctr.clear();
    count_carried = 0;
    lCount = 0;
    OldCount = 0;
    set_remote_link_state(remote_link::connected);
    return 1;
}
