// What remote mode is doing, for a front end to show beside the serial line. Kept apart from
// the rest of remote mode so that a front end can read it without the controller's globals.
#pragma once

#include "core/link_state.h"

// What the link is doing, for the front panel's serial line.
remote_link remote_link_state();
void set_remote_link_state(remote_link state);
