/*
 * Follows the machine through the plan with two cursors. Count frames are filed under
 * machine_batch_, which "BatchF" advances, while next_batch_ and next_packet_ name the packet that
 * the next "Full" completes and move on with each one. Because the two can stand in different
 * batches, counts wait in counts_ until full, cut_short or record_unreported turns them into
 * records appended to the caller's list. take drives all of this one message at a time, so
 * messages must be given in the order they arrived.
 */
#include "host/run/run_tracker.h"

namespace host {

// progress_ is sized from plan_, not from the moved-from parameter, which works because plan_ is
// declared first and so initialised first.
RunTracker::RunTracker(Plan plan) : plan_(std::move(plan)), progress_(plan_.batches.size()) {}

void RunTracker::take(const Message& message, WallClock::time_point now,
                      std::vector<PacketRecord>& done) {
    if (const auto* count = std::get_if<CountFrame>(&message)) {
        // Packet 0 is the waiting phase's Zero; a count of 0 is a zeroing or the frame that
        // closes the list, which must not wipe the count of a packet still to be reported.
        if (count->packet == 0) return;
        // A packet the plan does not have (a broken or hostile peer) is not kept: the memory
        // stays bounded by the plan whatever the line carries.
        // Seeds still falling after the list is done count for no packet.
        if (machine_batch_ >= plan_.batches.size()) return;
        // Packets are numbered from 1, so a batch of 3 accepts 1, 2 and 3, and 4 is only tallied.
        if (count->packet < 0 || count->packet > plan_.batches[machine_batch_].batch.packets) {
            ++ignored_counts_;
            return;
        }
        filling_packet_ = count->packet;
        // A zero reaches shown_ but not counts_: after 57 and then 0 the view shows 0, while the
        // record would still say 57.
        shown_[{machine_batch_, count->packet}] = count->count;
        if (count->count > 0) counts_[{machine_batch_, count->packet}] = count->count;
        if (machine_batch_ < progress_.size() && !progress_[machine_batch_].began)
            progress_[machine_batch_].began = now;
        return;
    }
    const auto* status = std::get_if<StatusFrame>(&message);
    if (!status) return;
    const std::string& word = status->word;
    if (word == "Full") {
        full(now, done);
    } else if (word == "BatchF") {
        batch_finished();
    } else if (word == "Stop") {
        feed_stopped_ = true;
    } else if (word == "Start") {
        feed_stopped_ = false;
    } else if (word == "Repeat") {
        // The operator began the list again: what was being filled goes with it.
        cut_short("recycle", now, done);
        // This must follow cut_short, which needs the counts and machine_batch_ that are wiped
        // here.
        restart_list();
    } else if (word == "Dump" || word == "Reset" || word == "Disconnect") {
        // The first ending word is kept: a "Disconnect" after a "Dump" leaves "Dump".
        if (ended_by_.empty()) ended_by_ = word;
        cut_short(word == "Dump" ? "dump" : word == "Reset" ? "reset" : "stopped", now, done);
    }
}

void RunTracker::full(WallClock::time_point now, std::vector<PacketRecord>& done) {
    if (next_batch_ >= plan_.batches.size()) return;  // nothing of ours is left to fill
    const PlannedBatch& planned = plan_.batches[next_batch_];
    // The count is looked up under the "Full" cursor, not the machine's. If "BatchF" came before
    // the last "Full" of a batch of 3, machine_batch_ is already 1 but the key is still {0, 3}.
    const auto key = std::pair{next_batch_, next_packet_};
    const auto counted = counts_.find(key);
    // Records number batches from 1 though the index starts at 0. A packet with no count above
    // zero is recorded with 0.
    PacketRecord record{now,
                        planned.lot,
                        static_cast<int>(next_batch_) + 1,
                        next_packet_,
                        counted == counts_.end() ? 0 : static_cast<long>(counted->second),
                        planned.batch.seeds,
                        "full",
                        {},
                        planned.extra};
    // With its count gone, a later cut_short cannot record the same packet a second time.
    if (counted != counts_.end()) counts_.erase(counted);
    done.push_back(record);
    ++recorded_;

    BatchProgress& progress = progress_[next_batch_];
    ++progress.full;
    // Reached without a start time when no count frame was accepted for the batch.
    if (!progress.began) progress.began = now;
    progress.last_full = now;
    // In a batch of 3 the cursor goes 1, 2, 3, and the third "Full" makes it 4, which wraps to
    // packet 1 of the next batch.
    if (++next_packet_ > planned.batch.packets) {
        next_packet_ = 1;
        ++next_batch_;
        // The next batch's first packet begins as this one ends.
        if (next_batch_ < progress_.size() && !progress_[next_batch_].began)
            progress_[next_batch_].began = now;
    }
}

void RunTracker::batch_finished() {
    if (machine_batch_ < plan_.batches.size()) ++machine_batch_;
    if (machine_batch_ == plan_.batches.size()) list_done_ = true;
    // Zero means that nothing is filling, so cut_short records nothing until another count frame
    // names a packet.
    filling_packet_ = 0;
}

bool RunTracker::stranded() const {
    int planned = 0;
    for (const PlannedBatch& batch : plan_.batches) planned += batch.batch.packets;
    // With 6 packets planned and 4 recorded, 2 are missing and the run is stranded; with 5
    // recorded, the last may still come.
    return list_done_ && planned - recorded_ > 1;
}

int RunTracker::record_unreported(const std::string& event, WallClock::time_point now,
                                  std::vector<PacketRecord>& done) {
    int unreported = 0;
    // The walk starts at the "Full" cursor, so the first batch is taken up midway and each later
    // one from packet 1. It leaves the cursor past the plan, so a second call adds nothing.
    for (; next_batch_ < plan_.batches.size(); ++next_batch_, next_packet_ = 1) {
        const PlannedBatch& planned = plan_.batches[next_batch_];
        for (; next_packet_ <= planned.batch.packets; ++next_packet_) {
            const auto counted = counts_.find({next_batch_, next_packet_});
            done.push_back({now,
                            planned.lot,
                            static_cast<int>(next_batch_) + 1,
                            next_packet_,
                            counted == counts_.end() ? 0 : static_cast<long>(counted->second),
                            planned.batch.seeds,
                            event,
                            {},
                            planned.extra});
            ++unreported;
        }
    }
    counts_.clear();
    return unreported;
}

void RunTracker::restart_list() {
    next_batch_ = 0;
    next_packet_ = 1;
    machine_batch_ = 0;
    counts_.clear();
    shown_.clear();
    list_done_ = false;
    recorded_ = 0;
    progress_.assign(plan_.batches.size(), {});
}

void RunTracker::cut_short(const std::string& event, WallClock::time_point now,
                           std::vector<PacketRecord>& done) {
    // Here the machine's cursor is used, since the packet being filled can be ahead of the one
    // whose "Full" is due.
    if (filling_packet_ == 0 || machine_batch_ >= plan_.batches.size()) return;
    const auto counted = counts_.find({machine_batch_, filling_packet_});
    if (counted == counts_.end()) return;
    const PlannedBatch& planned = plan_.batches[machine_batch_];
    done.push_back({now,
                    planned.lot,
                    static_cast<int>(machine_batch_) + 1,
                    filling_packet_,
                    static_cast<long>(counted->second),
                    planned.batch.seeds,
                    event,
                    {},
                    planned.extra});
    counts_.erase(counted);
    filling_packet_ = 0;
}

std::uint32_t RunTracker::filling_count() const {
    // Reads the packet due next for "Full", which may lie in an earlier batch than the machine's
    // latest count frame.
    const auto shown = shown_.find({next_batch_, next_packet_});
    return shown == shown_.end() ? 0 : shown->second;
}

}  // namespace host
