// What the run engine is given besides the plan, whoever starts it (the command line, the
// page): the lots' parameters where the plan's rows give none, the packets' ids and labels,
// how long it waits, and whether it waits for the operator between lots.
#pragma once

#include <chrono>
#include <string>

#include "host/store/labels.h"

namespace host {

class BalanceLink;

// Packets weighed on a balance during a run.
struct WeighSettings {
    enum class Mode {
        none,
        each,    // every packet taken out
        sample,  // every Nth full packet, from the first
    };
    Mode mode = Mode::none;
    int every = 1;  // sample:N
    // How long the balance may take to settle once a packet lies on it.
    std::chrono::milliseconds settle_limit{10000};
    // How long a packet taken out may take to come on the pan.
    std::chrono::milliseconds load_limit{30000};
};

struct EngineSettings {
    // Each lot's parameter frame, where the plan's own columns leave them out.
    std::string seed_type;
    std::string gaps;  // H,V
    std::string sensitivity;
    int speed = 40;
    std::string packet_id_template = "{lot}-{batch}-{packet:03}";
    // tcp:HOST:PORT of a label printer (empty: none): each packet's label as it is recorded.
    std::string labels_to;
    LabelLayout label;
    // How long the machine has to answer the handshake and Disconnect.
    std::chrono::milliseconds timeout{5000};
    // A run that hears nothing this long is given up.
    std::chrono::milliseconds idle_limit{std::chrono::minutes(10)};
    // Between lots the observer is asked for the next lot; else the run goes on at once.
    bool ask_between_lots = true;
    // The balance the packets are weighed on (null: none), and which are weighed.
    BalanceLink* balance = nullptr;
    WeighSettings weigh;
};

}  // namespace host
