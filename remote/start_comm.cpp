// The remote run: waiting for Start, then totalize counting or the batch list.
#include <cmath>
#include <cstring>

#include "console/keypad.h"
#include "console/scr4x40.h"
#include "core/int16.h"
#include "core/state.h"
#include "devices/ctcard.h"
#include "platform/platform.h"
#include "remote/frames.h"
#include "remote/remote.h"
#include "remote/remote_run.h"
#include "remote/s_comm.h"
#include "remote/speed_rule.h"

namespace {

constexpr int default_speed = 50;
// A command frame's text of 19 characters, with its STX, kind, separator, ETX and NUL.
constexpr int longest_command_frame = command_size + 4;

void draw_waiting() {
    d.clear();
    vlv.run();
    print_at(2, 5, "Wait to Start... !");
    print_at(3, 5, "Exit: Press E");
}

bool valve_closing_or_closed() {
    return vlv.get_state() == 'c' || vlv.get_state() == 'l';
}

// A second's wait with the end valve watched, so that the packet taken out meanwhile is seen.
void wait_a_second_watching() {
    constexpr unsigned looks = 20;
    for (unsigned look = 0; look < looks; ++look) {
        dos::delay_ms(1000 / looks);
        vlv.run();
        if (ev.get_state() == 1) end_vFlag = 0;
    }
}

// The valve's position is known only once it has been driven closed; it then opens for the
// seeds to come. Back from a Reset with a packet still waiting below the valve the run closed
// on it, the valve stays closed and the end valve is watched: the seeds sensed after that
// packet lie above the valve and would fall onto it. True when the valve is held so.
bool prepare_valves(bool after_reset) {
    const bool held = after_reset && packet_waits();
    if (held) {
        for (int second = 0; second < 3; ++second) wait_a_second_watching();
    } else if (after_reset && count_carried == 1 && vlv.get_state() == 'o') {
        // Open over the seeds counted after the last list, which lie in the end valve as the
        // start of the next packet: closed on them, they would look like a packet to take out.
        vlv.run();
    } else {
        vlv.init();
        dos::sleep_s(1);
        vlv.open();
        dos::sleep_s(1);
    }
    ev.init();
    return held;
}

// While a packet waits below the closed valve: once it has been taken out through the slide,
// the valve opens. True while the valve is still held closed.
// A packet already full above the valve (it filled while the one below waited) is let down and
// closed on, and then waits in its turn.
bool hold_until_taken_out() {
    if (ev.get_state() == 1) end_vFlag = 0;
    if (end_vFlag == 1 || ev.get_state() == 1) return true;
    vlv.open();
    if (top_iFlag == 0) return false;
    dos::sleep_s(1);
    vlv.run();
    vlv.close();
    top_iFlag = 0;
    end_vFlag = 1;
    return true;
}

// Until a Start: 1 when it came, remote_ended for E or the PC's "Disconnect".
// A Start while the slide is lifted (the dump container still under it, or a packet being taken
// out) waits for it to be lowered: the new list's seeds must not fall there.
int wait_for_start(cSerial_Comm* COM, char* cBuf, char* cSend, bool held) {
    while (!command_is(cBuf, "Start") || ev.get_state() == 1) {
        if (InitPara(cBuf) == 'e') return remote_ended;
        if (command_is(cBuf, "Dump")) {
            Dump_Fun(1, COM, cSend);
            draw_waiting();
            blank_command(cBuf);
            vlv.run();
        }
        if (command_is(cBuf, "Zero")) {
            Zero_fun(COM, cSend, 0);
            blank_command(cBuf);
        }
        if (held) held = hold_until_taken_out();
        vlv.run();
        if (kp.get_char() == 'e') return remote_ended;
    }
    return 1;
}

void draw_key_legend() {
    d.clear();
    print_at(3, 1, "1-Stop ");
    print_at(3, 10, "0-Zero");
    print_at(3, 19, "3-Dump");
    print_at(4, 1, "5-Faster");
    print_at(4, 10, "6-Slower");
    print_at(4, 19, "8-Reset");
    print_at(4, 30, "E-exit");
}

// The period for the speed asked; a speed that cannot drive the feeder keeps the period in
// use. Returns the speed to show.
int set_totalize_speed(int asked) {
    const int speed = usable_speed(asked);
    if (asked > 0 || !(period > 0)) period = static_cast<float>(period_scale / speed);
    fdr.speed_set(period);
    return speed;
}

void set_up_totalize(int iMlel) {
    print_at(2, 30, "Speed:");
    d.rc(2, 36);
    d.print(iMlel);
    print_at(3, 28, "7-Close Valve");
    print_at(1, 1, "Count:");
    print_at(2, 1, "Totalizing Count...");
}

// The commands of totalize counting; a result when the run ends on it, else 0 with `ended`
// false.
bool handle_totalize_command(cSerial_Comm* COM, char* cBuf, char* cSend, int& result) {
    if (cBuf[0] == 'M') print_over(2, 36, 3, set_totalize_speed(atoi16(cBuf + 1)));
    if (command_is(cBuf, "Start")) {
        fdr.motor_start();
        print_at(3, 3, "Stop ");
    }
    if (command_is(cBuf, "Zero")) Zero_fun(COM, cSend, 1);
    if (command_is(cBuf, "Dump")) {
        Dump_Fun(2, COM, cSend);
        iDump = 1;
    }
    if (command_is(cBuf, "Stop")) {
        fdr.motor_stop();
        print_at(3, 3, "Start");
    }
    if (command_is(cBuf, "Reset")) {
        fdr.motor_stop();
        ctr.clear();
        lCount = OldCount = 0;
        iDump = 1;
        result = 0;
        return true;
    }
    if (command_is(cBuf, "Disconnect")) {
        fdr.motor_stop();
        Interrup_disable();
        result = remote_ended;
        return true;
    }
    return false;
}

}  // namespace

bool packet_waits() {
    return end_vFlag == 1 && valve_closing_or_closed();
}

void take_command(char* cBuf) {
    char message[longest_command_frame + 1];
    // Only the head of the message is copied; a longer frame holds no command the run knows.
    if (take_long_message(message, sizeof message))
        command_from_frame(message, sizeof message - 1, cBuf);
}

void blank_command(char* cBuf) {
    cBuf[0] = '\0';
}

bool command_is(const char* cBuf, const char* text) {
    return std::strcmp(cBuf, text) == 0;
}

void print_at(int r, int c, const char* text) {
    d.rc(r, c);
    d.print(text);
}

void print_blanks(int r, int c, int blanks) {
    d.rc(r, c);
    for (int i = 0; i < blanks; ++i) d.print(' ');
}

void print_over(int r, int c, int blanks, const char* text) {
    print_blanks(r, c, blanks);
    d.rc(r, c);
    d.print(text);
}

void print_over(int r, int c, int blanks, long value) {
    print_blanks(r, c, blanks);
    d.rc(r, c);
    d.print(value);
}

void clear_list_messages() {
    print_blanks(2, 1, 24);
    print_blanks(3, 1, 8);
    print_over(1, 34, 6, static_cast<long>(sEPara.BatchNo[0]));
    print_over(2, 37, 3, "1");
}

int speed_of_period() {
    return static_cast<int>(period_scale / period);
}

int usable_speed(int asked) {
    if (asked > 0) return asked;
    if (period > 0) return static_cast<int>(std::lround(period_scale / period));
    return default_speed;
}

int remote_totalize(cSerial_Comm* COM, char* cBuf, char* cSend) {
    iComplete = 0;
    const int iMlel = usable_speed(atoi16(MotorSpLevel));
    set_up_totalize(iMlel);
    const int lBatch = 1;
    set_totalize_speed(atoi16(MotorSpLevel));
    fdr.motor_stop();
    d.rc(1, 9);
    d.print(lCount);
    if (!fdr.feeder_running()) fdr.motor_start();
    for (;;) {
        OldCount = lCount;
        lCount = ctr.read();
        vlv.run();
        if (lCount > OldCount) {
            Send_count(COM, cSend, lCount, lBatch);
            print_over(1, 7, 6, lCount);
        }
        take_command(cBuf);
        int result = 0;
        if (handle_totalize_command(COM, cBuf, cSend, result)) return result;
        blank_command(cBuf);
        const char key = kp.get_char();
        key_fun(key, cBuf, COM, 0);
        if (key == 'e') return remote_ended;
        if (iDump == 1) return 1;
    }
}

namespace {

int remote_run(cSerial_Comm* COM) {
    const bool after_reset = iDump == 1;
    iDump = 0;
    char cBuf[command_size] = "";
    char cSend[count_frame_size];
    set_remote_link_state(remote_link::connected);
    const bool held = prepare_valves(after_reset);
    draw_waiting();
    if (wait_for_start(COM, cBuf, cSend, held) == remote_ended) return remote_ended;

    blank_command(cBuf);
    draw_key_legend();
    set_remote_link_state(remote_link::counting);
    if (sEPara.BatchNo[0] == 0) return remote_totalize(COM, cBuf, cSend);
    return remote_batch_count(COM, cBuf, cSend);
}

}  // namespace

int StartComm(cSerial_Comm* COM) {
    const int result = remote_run(COM);
    // Ended, the run is not called again: the next connection starts afresh, not as after a
    // Reset, even when a Reset and E came in one pass.
    if (result == remote_ended) iDump = 0;
    return result;
}
