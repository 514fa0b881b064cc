// Screens 62, 63 and 64: the valve delay, gate setting and sensitivity setting of the current
// crop, one number each. They differ only in their texts, the value offered and where they go.
#include "console/keypad.h"
#include "console/scr4x40.h"
#include "core/screen_table.h"
#include "core/state.h"
#include "screens/crop_choice.h"
#include "tables/crops.h"

namespace {

// Offered for every crop, new or edited, in place of its current valve delay.
constexpr int offered_valve_delay = 250;

struct setting_page {
    const char* rows[4];
    int entry_column;
    int* settings;
    // The valve delay page offers a fixed value and shows the current one after row 4.
    bool offers_fixed_value;
    int after_escape;
    int after_entry;
};

const setting_page valve_delay_page{
    {"Enter valve delay.  ", "(Press enter to accept the default,",
     "which should be adequate in most cases,", "or see manual. Current value: "},
    21,
    valve_delays,
    true,
    screen::add_crop,
    screen::crop_gate,
};

const setting_page gate_page{
    {"Enter gate setting.  ", "Rough guide:", "1mm diameter - 1",
     "10mm dia. - 10 (details in manual)"},
    21,
    gate_settings,
    false,
    screen::crop_valve_delay,
    screen::crop_sensitivity,
};

const setting_page sensitivity_page{
    {"Enter sensitivity setting.  ", "Rough guide:", "1mm diameter - 1",
     "10mm dia. - 10 (details in manual)"},
    29,
    sens_settings,
    false,
    screen::crop_gate,
    screen::crop_editing,
};

void draw_page(const setting_page& page, int crop) {
    d.clear();
    for (int row = 0; row < 4; ++row) {
        d.rc(row + 1, 1);
        d.print(page.rows[row]);
    }
    if (page.offers_fixed_value) d.print(page.settings[crop]);
    d.rc(1, page.entry_column);
}

void run_setting_page(const setting_page& page) {
    if (!has_current_crop()) {
        show_no_crop_chosen();
        next_screen = screen::crop_editing;
        return;
    }
    const int crop = current_crop_number;
    draw_page(page, crop);
    const int offered = page.offers_fixed_value ? offered_valve_delay : page.settings[crop];
    // After an escape the entry gives back the value offered, which is stored too.
    page.settings[crop] = kp.int_enter(offered, &d);
    if (escape_flag == 'E') {
        next_screen = page.after_escape;
        return;
    }
    save_crop_info();
    next_screen = page.after_entry;
}

}  // namespace

void s62() {
    run_setting_page(valve_delay_page);
}

void s63() {
    run_setting_page(gate_page);
}

void s64() {
    run_setting_page(sensitivity_page);
}
