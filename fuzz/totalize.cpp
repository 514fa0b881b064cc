// The whole program on the totalize screen, its PC sending any bytes: after them, an ETX and
// the query are answered with the report line within two simulated seconds.
#include <cstdint>
#include <string>

#include "app/runtime/session.h"
#include "harness.h"
#include "sim/keypad_queue.h"
#include "support/totalize_route.h"

namespace {

constexpr sim::Nanos answer_within = 2 * sim::sec;

// A session brought to the totalize screen, afresh for every input so that what an input
// finds is always the same (a failure found is a failure that repeats).
class OnTotalize {
  public:
    OnTotalize() : session_({fuzz::scratch_folder("seedcounter-fuzz-totalize")}) {
        session_.new_machine.add([this](sim::Machine& machine) {
            machine.events.byte_to_pc.add(
                [this](std::uint8_t byte) { received.push_back(static_cast<char>(byte)); });
        });
        session_.power_on();
        machine().drive.write("f:crops", totalize_crops_file);
        for (const RouteStep& step : totalize_route) {
            fuzz::require(run_until([&] { return row(step.row) == step.shows; }, 5 * sim::sec),
                          "the route to the totalize screen");
            machine().keypad.press(sim::KeypadQueue::key_number(step.key));
        }
        fuzz::require(run_until([&] { return row(2) == totalize_keys_row; }, 5 * sim::sec),
                      "the totalize screen");
        // Bytes sent before the screen listens are not heard; from the first answer on it does.
        fuzz::require(query_answered(), "the totalize screen answers");
    }

    // ETX and the query, answered with the report line within two seconds.
    bool query_answered() {
        received.clear();
        const std::uint8_t query[] = {0x03, 'c', 'q', 'y'};
        send(query, sizeof query);
        return run_until(
            [&] {
                // A whole report line; the tail of one begun before may come first.
                auto start = received.find("0,");
                return start != std::string::npos &&
                       received.find(std::string("\n\r\0", 3), start) != std::string::npos;
            },
            answer_within + sizeof query * sim::sec / 960);
    }

    sim::Machine& machine() { return session_.machine(); }
    std::string row(int n) const { return session_.machine().display.row_trimmed(n); }
    bool run_until(const std::function<bool()>& holds, sim::Nanos limit) {
        return session_.run_until(session_.now() + limit, holds);
    }
    // The line carries seven data bits, as the serial endpoint hands them on.
    void send(const std::uint8_t* bytes, std::size_t size) {
        for (std::size_t i = 0; i < size; ++i) machine().uart.receive(bytes[i] & 0x7F);
    }

    std::string received;

  private:
    app::Session session_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    OnTotalize screen;
    screen.send(data, size);
    // The line carries them at its own pace: a second for every 960.
    const sim::Nanos carried = static_cast<sim::Nanos>(size) * sim::sec / 960 + 100 * sim::ms;
    screen.run_until([&] { return screen.machine().uart.line_backlog() == 0; }, carried);
    fuzz::require(screen.query_answered(), "ETX and the query are answered within two seconds");
    return 0;
}
