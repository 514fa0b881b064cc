// Screen 26 stands in for the batch run until the run itself is built: it says so on the
// console and the display and, once a key is pressed, goes back to the program-ready screen.
// A program stored unchanged would come straight back here from that screen, so it goes to
// the start menu instead.
#include "console/page.h"
#include "core/screen_table.h"
#include "core/state.h"
#include "platform/platform.h"

void s26(cSerial_Comm*) {
    dos::console_write("batch run not built yet\n");
    show_message("The batch run is not built yet.", "Press any key.");
    next_screen = saved_flag == 'Y' ? screen::start_menu : screen::program_ready;
}
