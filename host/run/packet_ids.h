// A packet's identity, as its label carries it and the lab's inventory takes it: made from a
// template ("{lot}-{batch}-{packet:03}") or listed by the plan, one id per packet in order.
// Every id of a run is known before the run starts, so that a repeat (within the run, or with a
// packet the ledger holds already) is refused before a seed is counted.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/store/record.h"

namespace host {

constexpr std::string_view default_packet_id_template = "{lot}-{batch}-{packet:03}";
// Longest id: what a label's Code 128 can still carry readably at 50 mm.
constexpr std::size_t max_packet_id_chars = 64;

// What a template's fields are filled from.
struct PacketIdFields {
    std::string lot;
    int batch = 0;
    int packet = 0;
    WallClock::time_point time;  // {date}: the run's day, as 20261225
};

// Fields {lot} {batch} {packet} {date}, a number with a width as {packet:03}; {{ and }}
// stand for the braces themselves.
class PacketIdTemplate {
  public:
    // Nothing, with the reason in `error`, when the text is not a template.
    static std::optional<PacketIdTemplate> parse(std::string_view text, std::string& error);
    std::string expand(const PacketIdFields& fields) const;

  private:
    struct Piece {
        std::string literal;  // when field is empty
        std::string field;
        int width = 0;  // zero-padded to this many digits
    };
    std::vector<Piece> pieces_;
};

// Empty when `id` can be a packet id: 1 to 64 printable characters, no space at either end.
std::string check_packet_id(std::string_view id);

// One batch of the plan as the ids see it.
struct IdBatch {
    std::string lot;
    long packets = 0;
    std::string listed;  // the plan's packet_id column: that many ids, split by ';' or spaces
};

// The ids of a run, by batch and packet (both from 1).
class PacketIds {
  public:
    // Empty when every packet of `batches` has an id of its own, none of them `taken` (by the
    // ledger) unless it is `ours` (a packet of the run this one resumes); else why not, naming
    // the first repeat.
    using IdTest = std::function<bool(const std::string&)>;
    std::string assign(const std::vector<IdBatch>& batches, const PacketIdTemplate& ids,
                       WallClock::time_point started, const IdTest& taken, const IdTest& ours = {});
    // The planned id of the packet; a packet recorded again (a reset, a re-count, one cut short
    // in the run this one resumes) or one the plan did not foresee gets the planned id with
    // "-2", "-3", ... so that none repeats.
    std::string id_for(const std::string& lot, int batch, int packet);
    std::size_t size() const { return planned_.size(); }
    // Every planned id, in the plan's order.
    std::vector<std::string> planned() const {
        std::vector<std::string> ids;
        for (const auto& [place, id] : planned_) ids.push_back(id);
        return ids;
    }

  private:
    std::map<std::pair<int, int>, std::string> planned_;
    std::map<std::pair<int, int>, int> given_;
    IdTest taken_;
    PacketIdTemplate template_;
    WallClock::time_point started_;
    std::map<std::string, int> used_;
};

}  // namespace host
