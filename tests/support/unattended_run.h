// What the unattended runs share (benchmarks, and the tests of what the packets hold): a
// programs file with one program in its first slot and the keys that start its batch run; the
// PC's parameter frame and handshake that start a remote list; and the run until the operator
// has taken the packets out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/runtime/session.h"
#include "sim/keypad_queue.h"

namespace bench {

struct ProgramStep {
    int packets;
    int seeds;
};

// The first slot holds `steps` (of the 30 lines, the rest empty) for the crop numbered `crop`
// from 0, the two speeds and clean-out procedure 1; the other 49 slots are empty (crop -1) and
// the last program used is the first.
inline std::string programs_file(const std::vector<ProgramStep>& steps, int high_speed,
                                 int low_speed, int crop = 0) {
    std::string text = "\r\n" + std::to_string(crop);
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

inline bool row_has(const sim::Machine& machine, int row, std::string_view text) {
    return machine.display.row_view(row).find(text) != std::string_view::npos;
}

inline void press(sim::Machine& machine, const std::string& keys) {
    for (char key : keys) machine.keypad.press(sim::KeypadQueue::key_number(key));
}

// Independent mode, the last program, use it, "1 - OK": the batch run waits for its seeds.
inline void start_last_program(app::Session& session) {
    sim::Machine& machine = session.machine();
    press(machine, "2411");
    session.run_until(session.now() + 10 * sim::sec, [&] {
        return machine.display.row_view(4) == "1-Faster. 2-Slower. 3-More options";
    });
}

// The PC's parameter frame for a list of batches (`packets` of `seeds` each) at `speed`, with
// the command Start.
inline std::string remote_list_frame(const std::vector<ProgramStep>& batches, int speed) {
    const std::string us = "\x1f";
    std::string frame = "\x02P" + us + "WHEAT" + us + std::to_string(batches.size()) + us;
    for (const ProgramStep& batch : batches)
        frame += std::to_string(batch.packets) + us + std::to_string(batch.seeds) + us;
    return frame + "3" + us + "4" + us + "5" + us + std::to_string(speed) + us + "Start\x03";
}

// Remote mode from the mode menu, the PC's handshake and `frame`: true once the feed runs.
inline bool start_remote_list(app::Session& session, const std::string& frame) {
    sim::Machine& machine = session.machine();
    // The listener stays with the machine: it keeps its flag alive.
    auto acked = std::make_shared<bool>(false);
    machine.events.byte_to_pc.add([acked](std::uint8_t byte) { *acked = *acked || byte == 0x06; });
    auto send = [&](const std::string& bytes) {
        for (char byte : bytes) machine.uart.receive(static_cast<std::uint8_t>(byte));
    };
    auto within_10s = [&](const std::function<bool()>& condition) {
        return session.run_until(session.now() + 10 * sim::sec, condition);
    };
    if (!within_10s([&] { return row_has(machine, 3, "2.Independent Mode"); })) return false;
    press(machine, "1");
    if (!within_10s([&] { return row_has(machine, 3, "Exit: Press E"); })) return false;
    send("\x05");
    if (!within_10s([&] { return *acked; })) return false;
    send("\x06");
    if (!within_10s([&] { return row_has(machine, 2, "Wait to Start... !"); })) return false;
    send(frame);
    return within_10s([&] { return machine.card.motor_on(); });
}

// Runs until the operator has taken out `packets` packets or `give_up` comes; an over-limit
// warning is answered with a re-count, a message asking for a key with a key. The number of
// over-limit warnings met; `look` runs after every service call that follows a change of the
// machine (what it sees stays the same in between).
inline int take_out_packets(app::Session& session, std::size_t packets, sim::Nanos give_up,
                            const std::function<void()>& look = {}) {
    sim::Machine& machine = session.machine();
    auto done = [&] { return machine.seeds.packets().size() >= packets; };
    // The rows are read again only once the display has changed: the condition is tested after
    // every change of the machine, most of them seeds and bytes that leave the display as it is.
    // The listener stays with the machine: it keeps its flag alive.
    auto shown = std::make_shared<bool>(true);
    machine.events.display_changed.add([shown] { *shown = true; });
    bool asks = false;
    int over_limit = 0;
    for (;;) {
        const bool stopped = session.run_until(give_up, [&] {
            if (look) look();
            if (done()) return true;
            if (*shown) {
                *shown = false;
                asks = row_has(machine, 4, "speeds before re-count. 3-Exit.") ||
                       row_has(machine, 2, "Press any key.");
            }
            return asks;
        });
        if (!stopped || done()) return over_limit;
        if (row_has(machine, 2, "Press any key.")) {
            press(machine, "5");
        } else {
            ++over_limit;
            press(machine, "1");
        }
        session.run_until(session.now() + 200 * sim::ms);
        *shown = true;
    }
}

}  // namespace bench
