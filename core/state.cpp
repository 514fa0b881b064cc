#include "core/state.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

int next_screen;
int last_screen;
int wait_array[5];
int wait_lifetimes[5];
int force_from;
int force_to;
int force_life;
char selection;
char escape_flag;

int current_crop_number;
char crop_names[crop_slots][crop_name_length];
int valve_delays[crop_slots];
int gate_settings[crop_slots];
int sens_settings[crop_slots];

int program[program_lines][2];
int program_store[program_lines][2][program_slots];
int program_crops[program_slots];
int program_feed_speed[program_slots];
int program_low_feed_speed[program_slots];
char program_clean_out_procedure[program_slots];
int current_program_number;
int last_program;
float feed_speed;
float low_feed_speed;
char clean_out_procedure;
char saved_flag;
char program_settings_changed_flag;

long count;
int iDone;
int mode;
int program_line;
int packet_limit;
int seed_limit;
int packet_count;
int packets_collected;
int last_count_on_display;
char suppress_count;
char end_valve_state;
long dump_into_valve_start_time;
int count_adjustment_percentage;
long manual_count_limit;
char adjust_count_speeds;
int iBatchNo;
char char_entered;
int new_end_valve_state;

dos::interrupt_handler oldportlist;
char cStr[receive_buffer_size];
volatile int iBuffin;
volatile int iFlag;
volatile int iStrFlag;
int iDump;
int iComplete;
int end_vFlag;
int top_iFlag;
long lCount;
long OldCount;
float period;
int iSpeed;
char MotorSpLevel[10];
DAR7Para sEPara;
dos::time timeesc;
dos::time timeold;

namespace {

// Storage for the devices whose constructors program the card: they can only be built once
// a machine is there, and are built again at every power-on.
template <class T>
struct alignas(T) device_storage {
    unsigned char bytes[sizeof(T)];
    T& object() { return *std::launder(reinterpret_cast<T*>(bytes)); }
};

device_storage<counter> ctr_storage;
device_storage<keypad> kp_storage;
device_storage<scr4x40> d_storage;
device_storage<feeder> fdr_storage;

template <class T>
void construct(device_storage<T>& storage) {
    ::new (static_cast<void*>(storage.bytes)) T();
}

void reset_navigation() {
    next_screen = 1;
    last_screen = 1;
    std::fill(std::begin(wait_array), std::end(wait_array), 1);
    std::fill(std::begin(wait_lifetimes), std::end(wait_lifetimes), 0);
    force_from = force_to = force_life = 0;
    selection = '0';
    escape_flag = 'N';
}

void reset_tables() {
    current_crop_number = 0;
    std::memset(crop_names, 0, sizeof crop_names);
    std::memset(valve_delays, 0, sizeof valve_delays);
    std::memset(gate_settings, 0, sizeof gate_settings);
    std::memset(sens_settings, 0, sizeof sens_settings);
    std::memset(program, 0, sizeof program);
    std::memset(program_store, 0, sizeof program_store);
    std::memset(program_crops, 0, sizeof program_crops);
    std::memset(program_feed_speed, 0, sizeof program_feed_speed);
    std::memset(program_low_feed_speed, 0, sizeof program_low_feed_speed);
    std::memset(program_clean_out_procedure, 0, sizeof program_clean_out_procedure);
    current_program_number = 0;
    last_program = 0;
    feed_speed = 50.0f;
    low_feed_speed = 0.0f;
    clean_out_procedure = '1';
    saved_flag = 'Y';
    program_settings_changed_flag = 'N';
}

void reset_counting() {
    count = 0;
    iDone = 0;
    mode = 10;
    program_line = 0;
    packet_limit = 0;
    seed_limit = 0;
    packet_count = 1;
    packets_collected = 0;
    last_count_on_display = 0;
    suppress_count = 'n';
    end_valve_state = 0;
    dump_into_valve_start_time = 0;
    count_adjustment_percentage = 0;
    manual_count_limit = 0;
    adjust_count_speeds = 'n';
    iBatchNo = 0;
    char_entered = 'x';
    new_end_valve_state = 0;
}

void reset_remote() {
    oldportlist = nullptr;
    std::memset(cStr, 0, sizeof cStr);
    iBuffin = 0;
    iFlag = 0;
    iStrFlag = 0;
    iDump = 0;
    iComplete = 0;
    end_vFlag = 0;
    top_iFlag = 0;
    lCount = 0;
    OldCount = 0;
    period = 0.0f;
    iSpeed = 0;
    std::memset(MotorSpLevel, 0, sizeof MotorSpLevel);
    std::memset(&sEPara, 0, sizeof sEPara);
    timeesc = {};
    timeold = {};
}

}  // namespace

counter& ctr = ctr_storage.object();
keypad& kp = kp_storage.object();
scr4x40& d = d_storage.object();
feeder& fdr = fdr_storage.object();
valve vlv;
end_valve ev;
time_to_end_calculator ttec;

void power_on() {
    reset_navigation();
    reset_tables();
    reset_counting();
    reset_remote();
    port_c_control_word = 0;
    time_when_late = -10;
    vlv = valve{};
    ev = end_valve{};
    ttec = time_to_end_calculator{};
    construct(ctr_storage);
    construct(kp_storage);
    construct(d_storage);
    construct(fdr_storage);
}
