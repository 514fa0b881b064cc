// The shared machine state: every global of the program, and the device objects. Screens,
// the batch run and remote mode pass nothing to one another but these.
#pragma once

#include "core/link_state.h"
#include "platform/platform.h"

constexpr int crop_slots = 20;
constexpr int crop_name_length = 10;
constexpr int program_slots = 50;
constexpr int program_lines = 30;
// The two columns of a line of `program` (and of `program_store`, slot by slot).
namespace program_column {
constexpr int packages = 0;
constexpr int seeds = 1;
}  // namespace program_column
constexpr int receive_buffer_size = 2500;

// Batch parameters as the PC sends them.
struct DAR7Para {
    char SeedType[20];
    char Batch[8];
    int BatchNo[200];
    int Amount[200];
    char GateVer_gap[3];
    char GateHor_gap[3];
    char Sensitivity[3];
};

// Every global at its power-on value: what a member does not say is zero. The controller's
// int is 16 bits wide on its machine; it is held here in the host's int, and a value that
// comes in from outside is brought to 16 bits where it enters (core/int16.h).
struct shared_state {
    // Navigation.
    int next_screen = 1;
    int last_screen = 1;
    int wait_array[5] = {1, 1, 1, 1, 1};
    int wait_lifetimes[5] = {};
    int force_from = 0;
    int force_to = 0;
    int force_life = 0;
    char selection = '0';
    char escape_flag = 'N';

    // Crop table.
    int current_crop_number = 0;
    char crop_names[crop_slots][crop_name_length] = {};
    int valve_delays[crop_slots] = {};
    int gate_settings[crop_slots] = {};
    int sens_settings[crop_slots] = {};

    // Working program and program table.
    int program[program_lines][2] = {};
    int program_store[program_lines][2][program_slots] = {};
    int program_crops[program_slots] = {};
    int program_feed_speed[program_slots] = {};
    int program_low_feed_speed[program_slots] = {};
    char program_clean_out_procedure[program_slots] = {};
    int current_program_number = 0;
    int last_program = 0;
    float feed_speed = 50.0f;
    float low_feed_speed = 0.0f;
    char clean_out_procedure = '1';
    char saved_flag = 'Y';
    char program_settings_changed_flag = 'N';

    // Counting and the batch run.
    long count = 0;
    int iDone = 0;
    int mode = 10;
    int program_line = 0;
    int packet_limit = 0;
    int seed_limit = 0;
    int packet_count = 1;
    int packets_collected = 0;
    int last_count_on_display = 0;
    char suppress_count = 'n';
    char end_valve_state = 0;
    long dump_into_valve_start_time = 0;
    int count_adjustment_percentage = 0;
    long manual_count_limit = 0;
    char adjust_count_speeds = 'n';
    int iBatchNo = 0;
    char char_entered = 'x';
    int new_end_valve_state = 0;
    // The batch run's own: the tick of the next dump-progress check, and the count at the last
    // one, which once a dump is over is the number of seeds dumped (kept until the next dump).
    long time_for_next_count_check = 0;
    long last_count = 0;

    // Remote link and PC interface.
    dos::interrupt_handler oldportlist = nullptr;
    char cStr[receive_buffer_size] = {};
    volatile int iBuffin = 0;
    volatile int iFlag = 0;
    volatile int iStrFlag = 0;
    int iDump = 0;
    int iComplete = 0;
    int end_vFlag = 0;
    int top_iFlag = 0;
    long lCount = 0;
    long OldCount = 0;
    float period = 0.0f;
    int iSpeed = 0;
    char MotorSpLevel[10] = {};
    DAR7Para sEPara = {};
    dos::time timeesc = {};
    dos::time timeold = {};
    // 1 while the operator or the PC holds the feed during batch counting ("Stop"); the packet
    // logic then starts the feeder for nothing until key 1 or a Start lets it go.
    int iHold = 0;
    // The count at which the packet collecting above the closed valve holds the feed while the
    // one before still waits at the end valve (remote/speed_rule.h).
    long held_from = 0;
    // 1 once a remote list is complete: the seed counter then holds the seeds sensed after its
    // last packet, which lie above the closed valve or in the end valve and fall into the next
    // list's first packet; the run back from a Reset leaves the valve open over them.
    int count_carried = 0;
    // What the link is doing, for a front end to show (remote/link_state.h).
    remote_link link_state = remote_link::off;

    // Image of the counter card's port C outputs (devices/ctcard.h).
    int port_c_control_word = 0;
    // The tick after which the approach-limit calls are taken to have paused
    // (counting/endcalc.h); the first call always finds them paused.
    long time_when_late = -10;
};

extern shared_state shared;

// The names the program uses, each an alias of its place in `shared`.
inline auto& next_screen = shared.next_screen;
inline auto& last_screen = shared.last_screen;
inline auto& wait_array = shared.wait_array;
inline auto& wait_lifetimes = shared.wait_lifetimes;
inline auto& force_from = shared.force_from;
inline auto& force_to = shared.force_to;
inline auto& force_life = shared.force_life;
inline auto& selection = shared.selection;
inline auto& escape_flag = shared.escape_flag;

inline auto& current_crop_number = shared.current_crop_number;
inline auto& crop_names = shared.crop_names;
inline auto& valve_delays = shared.valve_delays;
inline auto& gate_settings = shared.gate_settings;
inline auto& sens_settings = shared.sens_settings;

inline auto& program = shared.program;
inline auto& program_store = shared.program_store;
inline auto& program_crops = shared.program_crops;
inline auto& program_feed_speed = shared.program_feed_speed;
inline auto& program_low_feed_speed = shared.program_low_feed_speed;
inline auto& program_clean_out_procedure = shared.program_clean_out_procedure;
inline auto& current_program_number = shared.current_program_number;
inline auto& last_program = shared.last_program;
inline auto& feed_speed = shared.feed_speed;
inline auto& low_feed_speed = shared.low_feed_speed;
inline auto& clean_out_procedure = shared.clean_out_procedure;
inline auto& saved_flag = shared.saved_flag;
inline auto& program_settings_changed_flag = shared.program_settings_changed_flag;

inline auto& count = shared.count;
inline auto& iDone = shared.iDone;
inline auto& mode = shared.mode;
inline auto& program_line = shared.program_line;
inline auto& packet_limit = shared.packet_limit;
inline auto& seed_limit = shared.seed_limit;
inline auto& packet_count = shared.packet_count;
inline auto& packets_collected = shared.packets_collected;
inline auto& last_count_on_display = shared.last_count_on_display;
inline auto& suppress_count = shared.suppress_count;
inline auto& end_valve_state = shared.end_valve_state;
inline auto& dump_into_valve_start_time = shared.dump_into_valve_start_time;
inline auto& count_adjustment_percentage = shared.count_adjustment_percentage;
inline auto& manual_count_limit = shared.manual_count_limit;
inline auto& adjust_count_speeds = shared.adjust_count_speeds;
inline auto& iBatchNo = shared.iBatchNo;
inline auto& char_entered = shared.char_entered;
inline auto& new_end_valve_state = shared.new_end_valve_state;
inline auto& time_for_next_count_check = shared.time_for_next_count_check;
inline auto& last_count = shared.last_count;

inline auto& oldportlist = shared.oldportlist;
inline auto& cStr = shared.cStr;
inline auto& iBuffin = shared.iBuffin;
inline auto& iFlag = shared.iFlag;
inline auto& iStrFlag = shared.iStrFlag;
inline auto& iDump = shared.iDump;
inline auto& iComplete = shared.iComplete;
inline auto& end_vFlag = shared.end_vFlag;
inline auto& top_iFlag = shared.top_iFlag;
inline auto& lCount = shared.lCount;
inline auto& OldCount = shared.OldCount;
inline auto& period = shared.period;
inline auto& iSpeed = shared.iSpeed;
inline auto& MotorSpLevel = shared.MotorSpLevel;
inline auto& sEPara = shared.sEPara;
inline auto& timeesc = shared.timeesc;
inline auto& timeold = shared.timeold;
inline auto& iHold = shared.iHold;
inline auto& held_from = shared.held_from;
inline auto& count_carried = shared.count_carried;

inline auto& port_c_control_word = shared.port_c_control_word;
inline auto& time_when_late = shared.time_when_late;

// Device objects, one of each (their classes are in devices/, console/ and counting/). The
// first four are built at power-on in this order, since their constructors program the
// hardware; the other three start zero-filled.
class counter;
class keypad;
class scr4x40;
class feeder;
class valve;
class end_valve;
class time_to_end_calculator;

extern counter& ctr;
extern keypad& kp;
extern scr4x40& d;
extern feeder& fdr;
extern valve& vlv;
extern end_valve& ev;
extern time_to_end_calculator& ttec;

// Power-on: every global back to the value given above, then the device objects built in
// order against the machine bound to the platform.
void power_on();
