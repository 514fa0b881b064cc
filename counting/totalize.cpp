// Screens 5 and 6: totalizing. The feed runs, every seed is counted and the running total is
// shown, with no packages and no limit. While screen 6 runs, the PC may ask for the count or
// zero it with a short message.
#include <cstdio>
#include <cstring>

#include "console/keypad.h"
#include "console/page.h"
#include "console/scr4x40.h"
#include "core/dispatcher.h"
#include "core/screen_table.h"
#include "core/state.h"
#include "counting/feed_speed.h"
#include "counting/short_message.h"
#include "devices/ctcard.h"
#include "platform/platform.h"
#include "remote/s_comm.h"

namespace {

constexpr float offered_speed = 50.0f;
// Passes the clean-out sequence has to reach its last screen, which then goes to the start
// menu.
constexpr int clean_out_route_life = 10;
// Redrawing the count at most about five times a second leaves the loop free for the keypad.
constexpr float redraw_pause_s = 0.2f;
constexpr float ticks_per_second = 18.2f;

void set_feed_period() {
    fdr.speed_set(period_scale / feed_speed);
}

struct totalize_state {
    cSerial_Comm* COM;
    char valve_command;
    long shown_count;
};

// "0,<count>" LF CR and its terminating zero, which goes out on the line as well.
void send_report_line(const totalize_state& screen) {
    char line[50];
    std::snprintf(line, sizeof line, "0,%ld\n\r", screen.shown_count);
    screen.COM->Send_Str1(line, static_cast<int>(std::strlen(line)) + 1);
    dos::console_write(line);
}

void zero_count() {
    count = 0;
    ctr.clear();
}

void draw_totalize() {
    draw_page("count:   ", "0 - zero  1 -         2 - ", "3 - change speed  4 - quit counting",
              "5 - faster   6 - slower  7- Output");
    d.rc(1, 10);
    d.print(count);
    d.rc(2, 15);
    d.print(fdr.feeder_running() ? "stop" : "start");
    d.rc(2, 27);
    d.print("close valve");
}

// The valve is moved only once it has settled in the other position.
void follow_valve_command(char valve_command) {
    vlv.run();
    const char state = vlv.get_state();
    if (valve_command == 'o' && state == 'c') vlv.open();
    if (valve_command == 'c' && state == 'o') vlv.close();
}

void redraw_count(totalize_state& screen) {
    if (count == screen.shown_count) return;
    d.rc(1, 10);
    d.print("        ");
    d.rc(1, 10);
    d.print(count);
    screen.shown_count = count;
    const long start = dos::clock_ticks();
    while (static_cast<float>(dos::clock_ticks() - start) / ticks_per_second < redraw_pause_s) {
    }
}

void answer_pc(const totalize_state& screen) {
    char text[short_message_length + 1];
    if (!take_short_message(text, sizeof text)) return;
    if (is_short_message(text, "cqy")) send_report_line(screen);
    if (is_short_message(text, "clr")) {
        zero_count();
        dos::console_write("data has been clean !\n");
    }
}

void toggle_motor() {
    d.rc(2, 15);
    if (fdr.feeder_running()) {
        fdr.motor_stop();
        d.print("start ");
        return;
    }
    // The count that was output is done with: the next run counts afresh.
    if (iDone == 1) {
        ctr.clear();
        iDone = 0;
    }
    fdr.motor_start();
    d.print("stop ");
}

void toggle_valve_command(totalize_state& screen) {
    d.rc(2, 27);
    if (screen.valve_command == 'o') {
        screen.valve_command = 'c';
        d.print("open valve ");
    } else {
        screen.valve_command = 'o';
        d.print("close valve");
    }
}

void change_speed(double step) {
    feed_speed = stepped_speed(feed_speed, step);
    if (feed_speed > fastest) feed_speed = fastest;
    if (feed_speed < slowest) feed_speed = slowest;
    set_feed_period();
}

// Every way out of the screen stops listening to the PC.
void leave(int screen) {
    next_screen = screen;
    Interrup_disable();
}

// Acts on one key; false when the key leaves the screen.
bool act_on_key(char key, totalize_state& screen) {
    switch (key) {
        case 'x':
            redraw_count(screen);
            answer_pc(screen);
            break;
        case 'e':
            leave(screen::totalize_speed);
            return false;
        case '0':
            zero_count();
            break;
        case '1':
            toggle_motor();
            break;
        case '2':
            toggle_valve_command(screen);
            break;
        case '3':
            fdr.motor_stop();
            leave(screen::totalize_speed);
            return false;
        case '4':
            fdr.motor_stop();
            // The clean-out sequence ends at the start menu, not where screen 18 would go.
            force(screen::after_clean_out, screen::start_menu, clean_out_route_life);
            zero_count();
            leave(screen::clean_out);
            return false;
        case '5':
            change_speed(faster_step);
            break;
        case '6':
            change_speed(slower_step);
            break;
        case '7':
            send_report_line(screen);
            fdr.motor_stop();
            d.rc(2, 15);
            d.print("start");
            iDone = 1;
            break;
        default:
            break;
    }
    return true;
}

}  // namespace

void s5() {
    draw_page("Enter feed turntable speed", "1 - slowest    200 - fastest");
    d.rc(3, 1);
    feed_speed = static_cast<float>(kp.int_enter(static_cast<int>(feed_speed), &d));
    if (feed_speed < slowest || feed_speed > fastest) {
        feed_speed = offered_speed;
        next_screen = screen::totalize_speed;
        return;
    }
    set_feed_period();
    next_screen = escape_flag == 'E' ? screen::crop_check : screen::totalize;
}

void s6(cSerial_Comm* COM) {
    iDone = 0;
    draw_totalize();
    Interrup_enable();
    totalize_state screen{COM, 'o', count};
    for (;;) {
        follow_valve_command(screen.valve_command);
        const char key = kp.get_char();
        count = ctr.read();
        if (!act_on_key(key, screen)) return;
    }
}
