/*
 * Turns a RunTracker's counts into progress text and keeps a terminal line redrawn in place.
 * batch_line() only builds the text; draw() puts it on the terminal and marks the line as open,
 * and note() and finish() use that mark to clear or end the line before other output. The time of
 * the last draw limits how often update() redraws, and resetting it makes the next update draw at
 * once. Without a terminal, update() does nothing and text comes from recorded packets and notes.
 */
#include "host/run/live_view.h"

#include <cmath>
#include <cstdio>

#include "host/store/shown_text.h"

namespace host {

namespace {

constexpr auto redraw_every = std::chrono::milliseconds(100);
constexpr const char* erase_line = "\r\033[K";
// One column short of 80, because filling the last column can make a terminal wrap, and erase_line
// clears one row only.
constexpr std::size_t max_line = 79;

}  // namespace

// A negative span shows as 0:00. 3909 seconds give 1:05:09: 3909 / 3600 = 1, 3909 / 60 % 60 = 5
// and 3909 % 60 = 9.
std::string duration_text(std::chrono::seconds span) {
    const long total = std::max<long>(0, span.count());
    char text[32];
    if (total >= 3600)
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60,
                      total % 60);
    else
        std::snprintf(text, sizeof text, "%ld:%02ld", total / 60, total % 60);
    return text;
}

std::string LiveView::batch_line(const RunTracker& run, std::size_t index,
                                 WallClock::time_point now) const {
    const Plan& plan = run.plan();
    const PlannedBatch& planned = plan.batches[index];
    const RunTracker::BatchProgress& progress = run.progress()[index];
    // The packets this run has to count. With 6 here, 4 kept by an earlier run and 2 full so far,
    // the line reads "packet 7 of 10".
    const long packets = planned.batch.packets;
    // The whole batch's count, with the packets an earlier run kept.
    const long before = index < packets_before_.size() ? packets_before_[index] : 0;
    const std::size_t number = index < numbers_.size() ? numbers_[index] : index + 1;
    const std::size_t total = total_ ? total_ : plan.batches.size();
    std::string line = "batch " + std::to_string(number) + "/" + std::to_string(total) + " lot " +
                       shown_text(planned.lot, 16) + ": ";
    const bool done = progress.full >= packets;
    if (done) {
        line += std::to_string(before + packets) + " of " + std::to_string(before + packets) +
                " packets done";
    } else {
        // The tracker's seed count belongs to the batch being filled, so another unfinished batch
        // shows 0 seeds.
        const bool filling = index == run.next_batch();
        line += "packet " + std::to_string(before + progress.full + 1) + " of " +
                std::to_string(before + packets) + ", " +
                std::to_string(filling ? run.filling_count() : 0) + " of " +
                std::to_string(planned.batch.seeds) + " seeds";
    }
    // The rate over the packets done since the batch began.
    std::string rate;
    std::string short_rate;
    std::string timing;
    if (progress.began && progress.full > 0) {
        // A finished batch is timed to its last full packet, so its rate and duration stay the
        // same however late the line is drawn.
        const auto until = done && progress.last_full ? *progress.last_full : now;
        const double minutes = std::chrono::duration<double>(until - *progress.began).count() / 60;
        // Guards the division below when no time has passed or the clock was set back.
        if (minutes > 0) {
            const double per_minute = progress.full / minutes;
            char text[48];
            std::snprintf(text, sizeof text, ", %.1f packets/min", per_minute);
            rate = text;
            std::snprintf(text, sizeof text, ", %.1f/min", per_minute);
            short_rate = text;
            if (done) {
                timing = ", took " + duration_text(std::chrono::duration_cast<std::chrono::seconds>(
                                         until - *progress.began));
            } else {
                // Only this run's packets count here, not those kept earlier. With 2 of 6 packets
                // full after 30 seconds the rate is 4 a minute, and the 4 remaining give 60
                // seconds, shown as "1:00 left".
                const double left = (packets - progress.full) / per_minute * 60;
                timing = ", " + duration_text(std::chrono::seconds(std::lround(left))) + " left";
            }
        }
    }
    std::string feed =
        !done && index == run.next_batch() && run.feed_stopped() ? " (feed stopped)" : "";
    // The ledger away stays in sight as long as packets wait for it.
    if (spooled_ > 0) feed += " [ledger away: " + std::to_string(spooled_) + " spooled]";
    if (!terminal_) return line + rate + timing + feed;
    // The first form that fits an 80-column terminal: the rate gives way first, so that the
    // time left stays in sight.
    for (const std::string& form :
         {line + rate + timing + feed, line + short_rate + timing + feed, line + timing + feed}) {
        if (form.size() <= max_line) return form;
    }
    // Even the shortest form was too long, so rate and time are dropped; draw() cuts what still
    // does not fit.
    return line + feed;
}

void LiveView::draw(const std::string& line) {
    // One line of an 80-column terminal, redrawn in place: never let it wrap.
    out_ << erase_line << (line.size() > max_line ? line.substr(0, max_line - 1) + "~" : line)
         << std::flush;
    line_open_ = true;
}

void LiveView::update(const RunTracker& run, WallClock::time_point now) {
    if (!terminal_ || run.next_batch() >= run.plan().batches.size()) return;
    // A change of batch is drawn at once, even within the 100 ms.
    if (now - last_draw_ < redraw_every && shown_batch_ == run.next_batch()) return;
    last_draw_ = now;
    shown_batch_ = run.next_batch();
    draw(batch_line(run, shown_batch_, now));
}

void LiveView::packet_recorded(const PacketRecord& record, std::size_t index, const RunTracker& run,
                               WallClock::time_point now) {
    if (!terminal_) {
        out_ << "lot " << shown_text(record.lot) << " batch " << record.batch << " packet "
             << record.packet << ": " << record.seeds << " seeds of " << record.target;
        if (record.event != "full") out_ << " (" << record.event << ")";
        out_ << "; " << batch_line(run, index, now) << "\n" << std::flush;
        return;
    }
    // A packet that did not end full leaves a permanent line through note(), which also lets the
    // next update redraw at once.
    if (record.event != "full") {
        note("lot " + shown_text(record.lot) + " batch " + std::to_string(record.batch) +
             " packet " + std::to_string(record.packet) + ": " + std::to_string(record.seeds) +
             " seeds (" + record.event + ")");
        return;
    }
    // The finished batch's line is drawn once more and ended with a newline, so that the next
    // batch's line starts below it.
    if (run.progress()[index].full >= run.plan().batches[index].batch.packets) {
        draw(batch_line(run, index, now));
        out_ << "\n";
        line_open_ = false;
    }
    // The cleared time lets update() pass its limit and show the new count immediately.
    last_draw_ = {};
    update(run, now);
}

void LiveView::note(const std::string& text) {
    // The open progress line is wiped so that the note takes its place; the next update draws the
    // progress again below it.
    if (terminal_ && line_open_) out_ << erase_line;
    out_ << text << "\n" << std::flush;
    line_open_ = false;
    last_draw_ = {};
}

void LiveView::finish() {
    if (line_open_) out_ << "\n" << std::flush;
    line_open_ = false;
}

}  // namespace host
