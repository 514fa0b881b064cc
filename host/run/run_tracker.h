// A run as the PC follows it. The machine's count frames carry a packet's place in its batch
// but not the batch; "Full" says that a packet is done without saying which; "BatchF" closes a
// batch. The tracker puts these together against the plan: each "Full" completes the next
// packet of the plan, with the last count seen for that packet, and each "BatchF" moves the
// machine's counting on to the next batch. A packet that fills while the one before still
// waits at the end valve has its "Full" later (after its batch's "BatchF", at the end of a
// batch): the counts are therefore kept per batch and packet.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/run/plan.h"
#include "host/store/record.h"
#include "host/wire/protocol.h"

namespace host {

class RunTracker {
  public:
    explicit RunTracker(Plan plan);

    // What one message from the machine means for the run; the packets it completes (or
    // cuts short) are added to `done`.
    void take(const Message& message, WallClock::time_point now, std::vector<PacketRecord>& done);
    // The run ends here (Ctrl-C, the machine gone): the packet being filled is recorded with
    // `event` if seeds have been counted into it.
    void cut_short(const std::string& event, WallClock::time_point now,
                   std::vector<PacketRecord>& done);

    // Every packet of the plan recorded full and the machine's list complete.
    bool complete() const { return list_done_ && next_batch_ >= plan_.batches.size(); }
    // The machine's list is done with more than one packet never reported full. Only one
    // packet can still be held above the valve to be reported later, so the others will never
    // be (packets that filled while one waited and fell together, on a machine that lets them).
    bool stranded() const;
    // Records the packets of the plan the machine never reported full, each with the last count
    // seen for it, as `event`; how many there were.
    int record_unreported(const std::string& event, WallClock::time_point now,
                          std::vector<PacketRecord>& done);
    // Set when the machine itself ended the run: "Dump", "Reset" or "Disconnect".
    const std::string& ended_by() const { return ended_by_; }

    // For the live view.
    const Plan& plan() const { return plan_; }
    std::size_t next_batch() const { return next_batch_; }  // the batch of the next "Full"
    int next_packet() const { return next_packet_; }
    // Seeds in the packet being filled (the next to be recorded), as last reported.
    std::uint32_t filling_count() const;
    bool feed_stopped() const { return feed_stopped_; }  // by the operator's key 1
    // Count frames for a packet outside the plan, passed over.
    long ignored_counts() const { return ignored_counts_; }
    // Packets recorded full in batch i, and when its first packet began and its last ended.
    struct BatchProgress {
        int full = 0;
        std::optional<WallClock::time_point> began, last_full;
    };
    const std::vector<BatchProgress>& progress() const { return progress_; }

  private:
    void full(WallClock::time_point now, std::vector<PacketRecord>& done);
    void batch_finished();
    void restart_list();

    Plan plan_;
    std::vector<BatchProgress> progress_;
    std::size_t next_batch_ = 0;
    int next_packet_ = 1;
    std::size_t machine_batch_ = 0;  // the batch the machine's count frames belong to
    int filling_packet_ = 0;
    // The last count above zero of each (batch, packet) not yet recorded, and the last count
    // of each, zeros included, for the view.
    std::map<std::pair<std::size_t, int>, std::uint32_t> counts_;
    std::map<std::pair<std::size_t, int>, std::uint32_t> shown_;
    bool list_done_ = false;
    bool feed_stopped_ = false;
    long ignored_counts_ = 0;
    int recorded_ = 0;  // packets recorded full
    std::string ended_by_;
};

}  // namespace host
