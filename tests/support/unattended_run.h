// What the unattended benchmarks share: a programs file with one program in its first slot,
// and the keys that start that program's batch run.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "app/session.h"
#include "sim/keypad_queue.h"

namespace bench {

struct ProgramStep {
    int packets;
    int seeds;
};

// The first slot holds `steps` (of the 30 lines, the rest empty), the two speeds and clean-out
// procedure 1; the other 49 slots are empty (crop -1) and the last program used is the first.
inline std::string programs_file(const std::vector<ProgramStep>& steps, int high_speed,
                                 int low_speed) {
    std::string text = "\r\n0";
    for (std::size_t line = 0; line < 30; ++line) {
        const ProgramStep step = line < steps.size() ? steps[line] : ProgramStep{0, 0};
        text += " " + std::to_string(step.packets) + " " + std::to_string(step.seeds);
    }
    text += "  " + std::to_string(high_speed) + " " + std::to_string(low_speed) + " 1";
    for (int slot = 1; slot < 50; ++slot) {
        text += "\r\n-1";
        for (int value = 0; value < 60; ++value) text += " 0";
        text += "  0 0 1";
    }
    return text + "\r\n0";
}

// Independent mode, the last program, use it, "1 - OK": the batch run waits for its seeds.
inline void start_last_program(app::Session& session) {
    sim::Machine& machine = session.machine();
    for (char key : std::string("2411")) machine.keypad.press(sim::KeypadQueue::key_number(key));
    session.run_until(session.now() + 10 * sim::sec, [&] {
        return machine.display.row_trimmed(4) == "1-Faster. 2-Slower. 3-More options";
    });
}

}  // namespace bench
