// Screens 12 and 80: the "Other" menu, and the halt that ends the control program so that a PC
// can work with the controller. The halt message stays on the display until the power is
// switched off; nothing here stops the feed or moves the valve.
#include "console/keypad.h"
#include "console/page.h"
#include "core/screen_table.h"
#include "core/state.h"

void s12() {
    draw_page("1-Edit crop list.", "2-Edit program list. 3-Clean out.",
              "4-Startup screen. 5-Halt program.");
    selection = kp.wait_char();
    switch (selection) {
        case '1':
            next_screen = screen::crop_editing;
            break;
        case '2':
            next_screen = screen::program_list_editing;
            break;
        case '3':
            next_screen = screen::clean_out;
            break;
        case '4':
            next_screen = screen::save_before_leaving;
            break;
        case '5':
            next_screen = screen::halt_program;
            break;
        case 'e':
            next_screen = screen::start_menu;
            break;
        default:
            next_screen = screen::other_menu;
            break;
    }
}

void s80() {
    draw_page("This will cause the internal computer", "to halt execution of its program. You",
              "can then communicate with it via a PC.", "1-Halt program  2-Get me out of here.");
    selection = kp.wait_char();
    if (selection != '1') {
        next_screen = screen::start_menu;
        return;
    }
    draw_page("DAR-7 program is halted. You can", "communicate with the internal computer",
              "via a PC. To resume normal operation,", "turn power off, wait 5 sec., then on.");
    next_screen = screen::program_halted;
}
