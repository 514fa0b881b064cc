// What the run shows while it counts: a progress line per batch (packet k of n, seeds in the
// packet being filled, packets per minute, time left) and the machine's events. On a terminal
// the current batch's line is redrawn in place and each finished batch leaves its line behind;
// elsewhere (a pipe, a log file) every packet and event is one plain line.
#pragma once

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "host/run/run_tracker.h"
#include "host/store/record.h"

namespace host {

class LiveView {
  public:
    LiveView(std::ostream& out, bool terminal) : out_(out), terminal_(terminal) {}

    // After every message; redraws at most ten times a second on a terminal.
    void update(const RunTracker& run, WallClock::time_point now);
    // `index`: the record's batch in `run`'s plan.
    void packet_recorded(const PacketRecord& record, std::size_t index, const RunTracker& run,
                         WallClock::time_point now);
    void note(const std::string& text);
    // Leaves the current line for what follows.
    void finish();

    // The batches of `run` are these of the whole plan (numbers from 1), of `total`: for a
    // run that counts a plan lot by lot. Without it, `run`'s own. `packets_before`: the
    // packets of each batch an earlier run kept full (a resumed run counts only the rest), so
    // that the line counts the whole batch.
    void number_batches(std::vector<std::size_t> numbers, std::size_t total,
                        std::vector<int> packets_before = {}) {
        numbers_ = std::move(numbers);
        total_ = total;
        packets_before_ = std::move(packets_before);
    }

    // Packets kept in the spool while the ledger cannot be reached: the line says so.
    void set_spooled(std::size_t packets) { spooled_ = packets; }

    // The progress line of batch `index`.
    std::string batch_line(const RunTracker& run, std::size_t index,
                           WallClock::time_point now) const;

  private:
    void draw(const std::string& line);

    std::ostream& out_;
    bool terminal_;
    bool line_open_ = false;
    std::size_t shown_batch_ = 0;
    std::vector<std::size_t> numbers_;
    std::size_t total_ = 0;
    std::vector<int> packets_before_;
    std::size_t spooled_ = 0;
    WallClock::time_point last_draw_{};
};

// 1:05:09 or 4:02
std::string duration_text(std::chrono::seconds span);

}  // namespace host
