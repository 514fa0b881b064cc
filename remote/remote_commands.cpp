// The operator's keys during a remote run, zeroing, the dump with its self clean, and the
// valve's handling as the end valve is cycled.
#include <cstring>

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

constexpr int totalize_mode = 0;
// Worked in double and kept in the float period, as the controller's own arithmetic does.
constexpr double faster_step = 0.9;
constexpr double slower_step = 1.1;
constexpr float dump_period = 2.0f;  // speed 100 on the operator's scale
// The seconds of the time of day at which a quiet window ends.
constexpr unsigned char window_end_second = 2;
// Asked for through the whole dump and self clean: the dump container under the slide takes
// what falls, so that the rest of the lot never lies in the end valve as a packet would.
constexpr const char* container_text = "Place container for dumping.";

void put_command(char* cBuf1, const char* command) {
    std::strcpy(cBuf1, command);
}

// Moves the valve and lets it settle: its pulse is over after a second.
void move_valve(bool open) {
    if (open)
        vlv.open();
    else
        vlv.close();
    dos::sleep_s(1);
    vlv.run();
}

void repeat_list(char* cBuf1, cSerial_Comm* pm) {
    put_command(cBuf1, "Start");
    Send_status(pm, "Repeat");
    ctr.clear();
    clear_list_messages();
}

// Keys 5 and 6 scale the period in use, never the speed the speed rule works from.
void scale_period(double step, int iFlag_mode) {
    period = static_cast<float>(period * step);
    fdr.speed_set(period);
    print_over(iFlag_mode == totalize_mode ? 2 : 3, 36, 3, static_cast<long>(speed_of_period()));
}

void toggle_valve() {
    if (vlv.get_state() == 'o') {
        move_valve(false);
        print_at(3, 28, "7-Open Valve ");
    } else if (vlv.get_state() == 'c') {
        move_valve(true);
        print_at(3, 28, "7-Close Valve");
    }
}

// Key 1 while totalizing: the feeder's toggle, told to the PC at once.
void stop_or_start(char* cBuf1, cSerial_Comm* pm) {
    const char* command = fdr.feeder_running() ? "Stop" : "Start";
    put_command(cBuf1, command);
    Send_status(pm, command);
}

// Key 1 while counting the list holds the feed where it is, and lets it go again; a Start
// would begin the list afresh.
void hold_or_release(char* cBuf1, cSerial_Comm* pm) {
    if (iHold == 0) {
        put_command(cBuf1, "Stop");
        Send_status(pm, "Stop");
        return;
    }
    iHold = 0;
    print_at(3, 3, "Stop ");
    Send_status(pm, "Start");
}

}  // namespace

void key_fun(char ch, char* cBuf1, cSerial_Comm* pm, int iFlag_mode) {
    const bool totalizing = iFlag_mode == totalize_mode;
    switch (ch) {
        case '0':
            put_command(cBuf1, "Zero");
            break;
        case '1':
            if (totalizing)
                stop_or_start(cBuf1, pm);
            else
                hold_or_release(cBuf1, pm);
            break;
        case '2':
            if (iComplete == 1) repeat_list(cBuf1, pm);
            break;
        case '3':
            put_command(cBuf1, "Dump");
            break;
        case '5':
            scale_period(faster_step, iFlag_mode);
            break;
        case '6':
            scale_period(slower_step, iFlag_mode);
            break;
        case '7':
            // The batch legend offers no valve key: the valve follows the packets there.
            if (totalizing) toggle_valve();
            break;
        case '8':
            put_command(cBuf1, "Reset");
            Send_status(pm, "Reset");
            break;
        default:
            break;
    }
}

void Zero_fun(cSerial_Comm* pm, char* cSend, int lb) {
    ctr.clear();
    count_carried = 0;
    Send_count(pm, cSend, 0, lb);
    print_over(1, 7, 6, 0L);
}

namespace {

// A packet still waiting in the end valve is taken out before the dump falls there (the slide
// lifted and lowered again), and one full above the valve is let down, reported and taken out
// in its turn, as the packets of the list are.
void wait_for_waiting_packets(cSerial_Comm* pm) {
    while (packet_waits() || top_iFlag == 1) Set_valve(pm);
}

void ask_for_container() {
    print_blanks(4, 1, 40);
    print_at(4, 1, container_text);
}

}  // namespace

void Dump_Fun(int quiet_windows, cSerial_Comm* pm, char* cSend) {
    wait_for_waiting_packets(pm);
    // The dump falls through the end valve: it must be shut first.
    while (ev.get_state() != 0) {
    }
    if (!fdr.feeder_running()) fdr.motor_start();
    fdr.speed_set(dump_period);
    ctr.clear();
    if (vlv.get_state() == 'c') move_valve(true);
    timeesc.ti_sec = 0;
    int quiet = 0;
    long shown_count = 0;
    long window_count = 0;
    print_at(3, 1, "Dump: ");
    ask_for_container();
    // Each window runs on the time of day from second 0 to second 2; the time the dump took is
    // given back to nobody, as the clock is set back to where it stood.
    dos::gettime(&timeold);
    dos::settime(&timeesc);
    do {
        const long seeds = ctr.read();
        if (seeds > shown_count) {
            print_over(3, 7, 6, seeds);
            Send_count(pm, cSend, seeds, 1);
        }
        shown_count = seeds;
        dos::gettime(&timeesc);
        if (timeesc.ti_sec >= window_end_second) {
            if (seeds == window_count) {
                quiet = quiet + 1;
            } else {
                window_count = seeds;
                quiet = 0;
            }
            timeesc.ti_sec = 0;
            dos::settime(&timeesc);
        }
    } while (quiet < quiet_windows);
    dos::settime(&timeold);

    vlv.run();
    d.clear();
    print_at(2, 5, "Self Clean...");
    ask_for_container();
    if (vlv.get_state() == 'c') move_valve(true);
    if (vlv.get_state() == 'o') move_valve(false);
    fdr.motor_stop();
    Send_status(pm, "Dump");
    if (vlv.get_state() == 'c') move_valve(true);
    ctr.clear();
    count_carried = 0;
}

void Set_valve(cSerial_Comm* pm) {
    if (ev.get_state() == 1) {
        if (end_vFlag == 1) {
            print_blanks(2, 1, 21);
            dos::delay_ms(150);
        }
        if (vlv.get_state() == 'o' && end_vFlag == 1) {
            vlv.close();
            dos::delay_ms(150);
        }
        end_vFlag = 0;
        if (vlv.get_state() == 'c') Send_status(pm, "Empty");
    }
    if (ev.get_state() == 0 && vlv.get_state() == 'c' && end_vFlag == 0) {
        vlv.open();
        dos::delay_ms(100);
        if (top_iFlag == 1) {
            // The packet that filled while the last one waited drops now, and is held again.
            print_at(2, 1, "Sample ready !");
            dos::delay_ms(1000);
            vlv.run();
            vlv.close();
            dos::delay_ms(150);
            Send_status(pm, "Full");
            // The next packet collects above the valve closed again: the feed runs only while
            // it is below the count at which a packet that is to wait holds it.
            if (iComplete == 0 && iHold == 0 && lCount < held_from) {
                fdr.speed_set(period);
                fdr.motor_start();
            }
            end_vFlag = 1;
            top_iFlag = 0;
        }
    }
    vlv.run();
}
