// The shared machine state: every global of the program, and the device objects. Screens,
// the batch run and remote mode pass nothing to one another but these.
#pragma once

#include "console/keypad.h"
#include "console/scr4x40.h"
#include "counting/endcalc.h"
#include "devices/ctcard.h"
#include "platform/platform.h"

constexpr int crop_slots = 20;
constexpr int crop_name_length = 10;
constexpr int program_slots = 50;
constexpr int program_lines = 30;
constexpr int receive_buffer_size = 2500;

// Navigation.
extern int next_screen;
extern int last_screen;
extern int wait_array[5];
extern int wait_lifetimes[5];
extern int force_from;
extern int force_to;
extern int force_life;
extern char selection;
extern char escape_flag;

// Crop table.
extern int current_crop_number;
extern char crop_names[crop_slots][crop_name_length];
extern int valve_delays[crop_slots];
extern int gate_settings[crop_slots];
extern int sens_settings[crop_slots];

// Working program and program table.
extern int program[program_lines][2];
extern int program_store[program_lines][2][program_slots];
extern int program_crops[program_slots];
extern int program_feed_speed[program_slots];
extern int program_low_feed_speed[program_slots];
extern char program_clean_out_procedure[program_slots];
extern int current_program_number;
extern int last_program;
extern float feed_speed;
extern float low_feed_speed;
extern char clean_out_procedure;
extern char saved_flag;
extern char program_settings_changed_flag;

// Counting and the batch run.
extern long count;
extern int iDone;
extern int mode;
extern int program_line;
extern int packet_limit;
extern int seed_limit;
extern int packet_count;
extern int packets_collected;
extern int last_count_on_display;
extern char suppress_count;
extern char end_valve_state;
extern long dump_into_valve_start_time;
extern int count_adjustment_percentage;
extern long manual_count_limit;
extern char adjust_count_speeds;
extern int iBatchNo;
extern char char_entered;
extern int new_end_valve_state;

// Remote link and PC interface.
struct DAR7Para {
    char SeedType[20];
    char Batch[8];
    int BatchNo[200];
    int Amount[200];
    char GateVer_gap[3];
    char GateHor_gap[3];
    char Sensitivity[3];
};

extern dos::interrupt_handler oldportlist;
extern char cStr[receive_buffer_size];
extern volatile int iBuffin;
extern volatile int iFlag;
extern volatile int iStrFlag;
extern int iDump;
extern int iComplete;
extern int end_vFlag;
extern int top_iFlag;
extern long lCount;
extern long OldCount;
extern float period;
extern int iSpeed;
extern char MotorSpLevel[10];
extern DAR7Para sEPara;
extern dos::time timeesc;
extern dos::time timeold;

// Device objects. The first four are constructed at power-on in this order, since their
// constructors program the hardware; the other three start zero-filled.
extern counter& ctr;
extern keypad& kp;
extern scr4x40& d;
extern feeder& fdr;
extern valve vlv;
extern end_valve ev;
extern time_to_end_calculator ttec;

// Brings every global to its power-on value and constructs the device objects, in order,
// against the machine bound to the platform.
void power_on();
