/*
 * Turns the settings that shape a run into one JSON object and reads such an object back over a
 * set of options. Both directions share their key names, so a key changed in one must change in
 * the other, or its value is silently passed over on reading. Reading replaces only what the
 * object holds in the expected type.
 */
#include "host/cli/run_settings.h"

#include <nlohmann/json.hpp>

#include "host/store/json_text.h"

namespace host {

std::string settings_json(const RunOptions& options) {
    return json_text(nlohmann::ordered_json{{"batches", options.batches},
                                            {"lot", options.lot},
                                            {"seed_type", options.seed_type},
                                            {"gaps", options.gaps},
                                            {"sensitivity", options.sensitivity},
                                            {"speed", options.speed},
                                            {"packet_id", options.packet_id_template},
                                            {"between_lots", options.between_lots},
                                            {"csv", options.csv_out},
                                            {"json", options.json_out}});
}

void take_settings(const std::string& json, RunOptions& options) {
    const auto settings = nlohmann::json::parse(json, nullptr, false);
    // With exceptions turned off, text that does not parse gives a discarded value, which is no
    // object, so the options stay as they were.
    if (!settings.is_object()) return;
    auto text = [&](const char* key, std::string& into) {
        if (settings.contains(key) && settings[key].is_string()) into = settings[key];
    };
    text("batches", options.batches);
    text("lot", options.lot);
    text("seed_type", options.seed_type);
    text("gaps", options.gaps);
    text("sensitivity", options.sensitivity);
    text("packet_id", options.packet_id_template);
    if (options.between_lots.empty()) text("between_lots", options.between_lots);
    if (settings.contains("speed") && settings["speed"].is_number_integer())
        options.speed = settings["speed"];
}

}  // namespace host
