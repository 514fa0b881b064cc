// The counter card: feed turntable motor, seed counter, valve and end valve, all reached
// through single-byte port accesses at base 0x100.
#pragma once

// I/O map of the card.
constexpr int ppi_port_a = 0x100;
constexpr int ppi_port_b = 0x101;
constexpr int ppi_port_c = 0x102;
constexpr int ppi_control = 0x103;
constexpr int feed_timer_count = 0x104;
constexpr int feed_timer_control = 0x107;
constexpr int seed_timer_count = 0x108;
constexpr int seed_timer_control = 0x10B;
constexpr int fixed_timer_count = 0x10C;
constexpr int fixed_timer_control = 0x10F;

// Port C output bits.
constexpr int motor_bit = 0x01;
constexpr int reload_bit = 0x02;
constexpr int open_coil_bit = 0x04;
constexpr int close_coil_bit = 0x08;
// Port C input bits.
constexpr int slide_sensor_bit = 0x10;
constexpr int remote_select_bit = 0x20;

// Writes port C whole from its image, `port_c_control_word` (core/state.h): every change is
// made there first, so that the motor, the reload line and the valve coils never disturb one
// another.
void write_port_c();

class feeder {
  public:
    feeder();
    void speed_set(float feed_period);
    void motor_start();
    void motor_stop();
    int feeder_running();

  private:
    int state;
};

class counter {
  public:
    counter();
    void clear();
    long read();

  private:
    int raw_count;
    int last_raw_count;
    long cycle_count;
    int count;
    int old_count;
};

class valve {
  public:
    void init();
    void open();
    void close();
    void run();
    char get_state();

  private:
    float solenoid_time;
    float cycle_end;
    char state;
};

class end_valve {
  public:
    void init();
    int get_state();
    int get_cportstate();
    // The last get_state said lifted while the sensor already sensed the slide down: a
    // lowering not yet debounced, or held over; a reading taken after a time without readings
    // (a menu) may be one.
    bool lift_held_over() const { return last_reading == 1 && raw_state == 0; }

  private:
    int last_reading = 0;
    int raw_state;
    int stable_state;
    int last_raw_state;
    long time_state_changed;
    int last_stable_state;
    long delay_end_time;
};
