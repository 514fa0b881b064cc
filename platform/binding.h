// Binds the platform services to one simulated machine. Nothing in the controller includes
// this; the programs that host the controller (and the tests) do.
#pragma once

namespace sim {
class Machine;
}

namespace dos {

void bind(sim::Machine* machine);

}  // namespace dos
