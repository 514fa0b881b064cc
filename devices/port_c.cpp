/*
 * Sends the low byte of the shared control word to port C, so callers change their bits there
 * first.
 */
#include "core/state.h"
#include "devices/ctcard.h"
#include "platform/platform.h"

void write_port_c() {
    dos::outportb(ppi_port_c, static_cast<std::uint8_t>(port_c_control_word & 0xFF));
}
