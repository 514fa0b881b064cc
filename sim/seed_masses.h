// The mass of every seed on the simulated bench, the truth a balance weighs. Each seed type has
// a thousand-seed weight (TSW, grams) and a spread (the coefficient of variation of one seed's
// mass); a seed's mass is a draw from that spread made from its serial number (its place in
// the order seeds are taken out, which is the order they were poured: every place on the path
// keeps its seeds in order), so nothing is stored per seed and a packet's mass, the sum over its
// seeds, is the same every run.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace sim {

struct SeedType {
    std::string_view name;
    double tsw_g;  // grams a thousand seeds weigh, on average
    double cv;     // spread of one seed's mass, as a fraction of its mean
    std::string_view note;
};

// The demonstration crops ("crops" of data/demo), and two lots for tests of the weighing: a
// mixed lot whose seeds differ widely, and uniform shot whose masses do not differ at all.
inline constexpr std::array<SeedType, 8> seed_types{{
    {"WHEAT", 40.0, 0.18, "bread wheat"},
    {"BARLEY", 45.0, 0.16, "two-row barley"},
    {"OATS", 32.0, 0.22, "hulled oats"},
    {"CANOLA", 4.0, 0.15, "oilseed rape"},
    {"PEAS", 220.0, 0.14, "field peas"},
    {"MAIZE", 300.0, 0.20, "grain maize"},
    {"MIXED", 40.0, 0.90, "an uneven lot: replicates of 100 vary by about 9 %"},
    {"UNIFORM", 50.0, 0.0, "calibration shot: every seed 50 mg"},
}};

// The index of the seed type of that name (any case, trailing blanks ignored: crop names are
// stored blank-padded), or -1.
int seed_type_number(std::string_view name);

// The mass in grams of the seed with this serial number, of seed type `type`; `salt` (the
// seed path's random seed) gives another bench the same way every run.
double seed_mass_g(std::int64_t serial, int type, std::uint64_t salt);

// The mass in grams of `count` seeds from serial number `first` on, all of type `type`. Long
// runs (a dump container of a whole hopper) are summed in one draw of the same mean and spread,
// so a pour of millions costs no more than a packet.
double seeds_mass_g(std::int64_t first, long count, int type, std::uint64_t salt);

}  // namespace sim
