/*
 * Stores and returns shared.link_state directly, without checking the order of states.
 */
#include "remote/link_state.h"

#include "core/state.h"

remote_link remote_link_state() {
    return shared.link_state;
}

void set_remote_link_state(remote_link state) {
    shared.link_state = state;
}
