// What a packet of a run is given as it is recorded: its id, and (with --labels-to) its label
// at the label printer. Everything that could refuse the run is checked before it starts.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host/run/engine_settings.h"
#include "host/run/packet_ids.h"
#include "host/run/plan.h"
#include "host/store/labels.h"
#include "host/store/ledger.h"

namespace host {

class PacketTagger {
  public:
    // Its ids' test for a taken id asks the tagger itself: it stays where it was made.
    PacketTagger() = default;
    PacketTagger(const PacketTagger&) = delete;
    PacketTagger& operator=(const PacketTagger&) = delete;

    // The ids of every packet of the plan; empty, or why the run cannot have them (a template
    // that is none, an id that would repeat one of the run or of the ledger). A run that
    // resumes another keeps the ids of the packets counted before it, and their day.
    std::string assign_ids(const EngineSettings& settings, const Plan& plan, const Ledger* ledger,
                           std::optional<std::int64_t> resumes);
    // Empty when the label printer (if any) takes a connection, else why not.
    std::string check_printer(const EngineSettings& settings);

    // Gives the record its id and prints its label; empty, or a note why the label was not
    // printed (the run goes on without it).
    std::string tag(PacketRecord& record);

    // The ids assign_ids() gave the plan's packets, for the run to claim in the ledger, and
    // the runs it continues (whose ids it may give again).
    std::vector<std::string> planned_ids() const { return ids_.planned(); }
    const std::vector<std::int64_t>& continued_runs() const { return continued_; }
    // The run's number once it is in the ledger: the ids it claimed are its own to give.
    void set_own_run(std::int64_t run) { own_run_ = run; }

  private:
    PacketIds ids_;
    std::vector<std::int64_t> continued_;
    std::int64_t own_run_ = 0;
    std::string printer_;
    LabelLayout layout_;
};

}  // namespace host
