#include "remote/link_state.h"

namespace {
remote_link link_state = remote_link::off;
}

remote_link remote_link_state() {
    return link_state;
}

void set_remote_link_state(remote_link state) {
    link_state = state;
}
