#include "core/mode_loop.h"

#include <memory>
#include <new>

#include "console/keypad.h"
#include "console/scr4x40.h"
#include "core/dispatcher.h"
#include "core/screen_table.h"
#include "core/state.h"
#include "counting/endcalc.h"
#include "devices/ctcard.h"
#include "remote/frames.h"
#include "remote/remote.h"
#include "remote/s_comm.h"
#include "tables/crops.h"
#include "tables/programs.h"

namespace {

// Storage for the device objects: the card is programmed by their constructors, so they can
// only be built once a machine is there, and are built again at every power-on.
template <class T>
struct alignas(T) device_storage {
    unsigned char bytes[sizeof(T)];
    T& object() { return *std::launder(reinterpret_cast<T*>(bytes)); }
};

device_storage<counter> ctr_storage;
device_storage<keypad> kp_storage;
device_storage<scr4x40> d_storage;
device_storage<feeder> fdr_storage;
device_storage<valve> vlv_storage;
device_storage<end_valve> ev_storage;
device_storage<time_to_end_calculator> ttec_storage;

// Runs the constructor where there is one; a device without one starts zero-filled.
template <class T>
void build(device_storage<T>& storage) {
    ::new (static_cast<void*>(storage.bytes)) T{};
}

void start_up_remote_state() {
    iBuffin = 0;
    iFlag = 0;
    iDump = 0;
    iStrFlag = 0;
    iSpeed = 150;
    set_remote_link_state(remote_link::off);
}

// Connects, then runs the remote run again for as long as a dump or reset asks for a fresh
// start; an end by E or by the PC is answered with the "Disconnect" frame.
void remote_mode(cSerial_Comm* COM) {
    if (InitComm(COM) == remote_ended) return;
    do {
        if (StartComm(COM) == remote_ended) {
            Send_status(COM, "Disconnect");
            break;
        }
    } while (iDump == 1);
    Interrup_disable();
    set_remote_link_state(remote_link::off);
}

void reset_program_slots() {
    for (int slot = 0; slot < program_slots; ++slot) {
        program_crops[slot] = -1;
        program_feed_speed[slot] = 0;
        program_low_feed_speed[slot] = 0;
        program_clean_out_procedure[slot] = '1';
    }
}

void independent_mode(cSerial_Comm* COM) {
    next_screen = 1;
    d.clear();
    reset_program_slots();
    load_crop_array();
    load_program_array();
    current_program_number = first_empty_program();
    // The batch run moves the valve on its own: nothing a remote list left counted is the
    // next remote list's any more.
    count_carried = 0;
    vlv.init();
    ev.init();
    ttec.init();
    d.clear();
    run_screen_loop(COM);
    save_crop_info();
    save_program_array();
}

}  // namespace

counter& ctr = ctr_storage.object();
keypad& kp = kp_storage.object();
scr4x40& d = d_storage.object();
feeder& fdr = fdr_storage.object();
valve& vlv = vlv_storage.object();
end_valve& ev = ev_storage.object();
time_to_end_calculator& ttec = ttec_storage.object();

void power_on() {
    shared = {};
    build(ctr_storage);
    build(kp_storage);
    build(d_storage);
    build(fdr_storage);
    build(vlv_storage);
    build(ev_storage);
    build(ttec_storage);
}

char Display_Start() {
    d.clear();
    d.rc(2, 5);
    d.print("1.Remote Mode\n");
    d.rc(3, 5);
    d.print("2.Independent Mode\n");
    char choice;
    if (ev.get_cportstate() == 0) {
        choice = '1';
    } else {
        do {
            choice = kp.wait_char();
        } while (choice != '1' && choice != '2');
    }
    selection = choice;
    return choice;
}

namespace controller {

void main() {
    start_up_remote_state();
    dos::console_write("\nREVISION 4\n");
    auto COM = std::make_unique<cSerial_Comm>(com2_base, com2_baud);
    COM->Initial();
    Interrup_disable();
    oldportlist = dos::getvect(com2_vector);
    dos::setvect(com2_vector, PORTcom2);

    while (next_screen < screen::end_program) {
        fdr.motor_stop();
        char iOption = Display_Start();
        if (iOption == '1') remote_mode(COM.get());
        if (iOption == '2') independent_mode(COM.get());
    }

    Interrup_back();
}

}  // namespace controller
