// The run of a plan on the machine, lot by lot, as a unit that any front end drives (the
// terminal's `seedhost run`, a web page): the handshake, for each lot one parameter frame that
// starts it, the frames of its packets made into records (kept in the files and the ledger as
// they come), between lots the machine reset to wait for the next lot's frame while the
// operator cleans out and pours, and at the end Disconnect. What happens is told to a
// RunObserver and how it ended is the RunResult: the engine itself prints nothing.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/run/engine_settings.h"
#include "host/run/plan.h"
#include "host/run/run_ledger.h"
#include "host/run/run_result.h"
#include "host/run/run_tracker.h"
#include "host/store/ledger.h"
#include "host/store/record.h"
#include "host/wire/link.h"

namespace host {

// One lot's share of the run: the batches still to count, each with its place in the plan and
// the packets of it already full (a resumed run counts only the rest).
struct RunStep {
    std::size_t lot = 0;  // index into Plan::lots
    Plan plan;            // what this lot's parameter frame carries
    std::vector<std::size_t> plan_batch;
    std::vector<int> packets_before;
    Parameters parameters;
};

// What a run tells whoever follows it. Called on the engine's thread, between its waits.
class RunObserver {
  public:
    virtual ~RunObserver() = default;
    // An event in a line of its own ("connected on ...", "the operator stopped the feed").
    virtual void note(const std::string& text) = 0;
    // Something went wrong that the user must hear of, though it does not end the run here (a
    // record not written, the ledger not told the run's end, Disconnect not confirmed). What
    // ends the run is in its result.
    virtual void problem(const std::string& text) = 0;
    // The machine answered and the run is entered: from here on it is counting.
    virtual void started() = 0;
    // A lot's parameter frame is about to go: `step` says which batches of the plan it holds.
    virtual void lot_started(const RunStep& step, const Plan& plan) = 0;
    // After every message of the machine; `lot` follows the lot being counted.
    virtual void progress(const RunTracker& lot, WallClock::time_point now) = 0;
    // A packet recorded (and kept). `lot_batch` is its batch's index in `lot`'s own plan; the
    // record carries the batch's number in the whole plan.
    virtual void packet(const PacketRecord& record, std::size_t lot_batch, const RunTracker& lot,
                        WallClock::time_point now) = 0;
    // A packet weighed on the balance (`weight`), or not weighed with the reason (`reason`).
    virtual void weighed(const PacketRecord& record, const PacketWeight* weight,
                         const std::string& reason) {
        if (!weight) problem("packet " + record.packet_id + " not weighed: " + reason);
    }
    // A lot's packets are all counted (and weighed): more packets of its last batch to count
    // before the run goes on, as a replicate count that wants more; 0 for none.
    virtual int more_packets(const RunStep&, const std::vector<PacketRecord>&) { return 0; }
    // Between lots, when the settings ask it: true once the next lot is in the hopper, false to
    // stop the run there.
    virtual bool next_lot(const PlannedLot& done, const PlannedLot& next) = 0;
    // The end: every packet of the run (with those of the runs it resumes), and the lots of
    // the plan that have none.
    virtual void summary(const std::vector<PacketRecord>& kept,
                         const std::vector<std::string>& lots_not_run) = 0;
    // The packets waiting in the spool while the ledger cannot be reached (0 once they are
    // delivered), and the spool's file.
    virtual void ledger_away(std::size_t spooled, const std::string& spool) {
        (void)spooled;
        (void)spool;
    }
};

// The steps of a plan: each lot with what is left of it after `full` (packets already kept
// full, by batch number and packet number from 1), with its parameters from the lot's own
// columns or else `settings`. Empty, or why the plan cannot be sent.
std::string plan_steps(const Plan& plan, const EngineSettings& settings,
                       const std::vector<PacketRecord>& full, std::vector<RunStep>& steps);

class RunEngine {
  public:
    // `earlier`: the packets the runs it resumes have kept, for the summary and the lots'
    // states.
    // `interrupt()` on the link stops the run as the operator would: Stop, then Disconnect.
    RunEngine(Link& link, EngineSettings settings, Plan plan, std::vector<RunStep> steps,
              RecordWriter& records, RunLedger& ledger, RunObserver& observer,
              std::vector<PacketRecord> earlier = {});
    ~RunEngine();
    // The run from the handshake to Disconnect, or why it was refused.
    RunResult go();

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace host
