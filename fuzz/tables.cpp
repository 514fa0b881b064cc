// The crop and program tables read from any file: loaded, used, saved and loaded again, a
// table is the same as it was first loaded (a save keeps what a load made of the file).
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/state.h"
#include "harness.h"
#include "tables/crops.h"
#include "tables/programs.h"

namespace {

// A crop as the screens and the file see it: its name up to its first zero character.
std::vector<std::string> crop_table() {
    std::vector<std::string> crops;
    for (int crop = 0; crop < crop_slots; ++crop) {
        std::string name(crop_names[crop], crop_name_length);
        name.resize(name.find('\0') == std::string::npos ? name.size() : name.find('\0'));
        crops.push_back(name + "|" + std::to_string(valve_delays[crop]) + "|" +
                        std::to_string(gate_settings[crop]) + "|" +
                        std::to_string(sens_settings[crop]));
    }
    return crops;
}

std::vector<char> program_table() {
    std::vector<char> bytes;
    auto add = [&](const auto& array) {
        const char* start = reinterpret_cast<const char*>(&array);
        bytes.insert(bytes.end(), start, start + sizeof array);
    };
    add(program_store);
    add(program_crops);
    add(program_feed_speed);
    add(program_low_feed_speed);
    add(program_clean_out_procedure);
    add(last_program);
    return bytes;
}

// What the screens do with a table just loaded: walk it, print its names, look up programs.
void use_crops() {
    int page[5] = {-1, -1, -1, -1, -1};  // the crop list's page, as the list screen keeps it
    for (int crop = -2; crop <= crop_slots; ++crop) {
        print_crop_name(crop);
        page[(crop + 2) % 5] = find_next_crop(crop, page);
    }
}

void use_programs() {
    for (int slot = -1; slot <= program_slots; ++slot) {
        is_program_slot(slot);
        for (int crop = -1; crop <= crop_slots; ++crop) is_listed_for_crop(slot, crop);
    }
}

}  // namespace

// Load, use, save, load again: the table must come back as it was first loaded.
template <typename Table>
void round_trip(void (*load)(), Table (*table)(), void (*use)(), void (*save)()) {
    load();
    const Table loaded = table();
    use();
    fuzz::require(table() == loaded, "using the table changed it");
    save();
    power_on();
    load();
    fuzz::require(table() == loaded, "the table saved and loaded again differs");
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    sim::Machine& machine = fuzz::fresh_machine("seedcounter-fuzz-tables");
    if (size == 0) return 0;
    const bool crops = data[0] & 1;
    const std::string file(reinterpret_cast<const char*>(data) + 1, size - 1);
    fuzz::require(machine.drive.write(crops ? "f:crops" : "f:programs", file), "file written");
    power_on();
    if (crops)
        round_trip(load_crop_array, crop_table, use_crops, save_crop_info);
    else
        round_trip(load_program_array, program_table, use_programs, save_program_array);
    return 0;
}
