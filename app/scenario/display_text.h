// The display as text for transcripts and logs: the 4x40 rows in a frame.
#pragma once

#include <string>

#include "sim/display.h"

namespace app {

std::string display_box(const sim::Display& display);

}  // namespace app
