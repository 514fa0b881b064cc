/*
 * Frames the display's rows, each behind its number, between two edges of dashes as wide as the
 * visible columns.
 */
#include "app/scenario/display_text.h"

namespace app {

std::string display_box(const sim::Display& display) {
    const std::string edge = "    +" + std::string(sim::Display::visible_columns, '-') + "+\n";
    std::string box = edge;
    for (int r = 1; r <= sim::Display::rows; ++r)
        box += "  " + std::to_string(r) + " |" + display.row(r) + "|\n";
    return box + edge;
}

}  // namespace app
