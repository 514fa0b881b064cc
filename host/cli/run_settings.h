// A run's own settings, kept with it in the ledger as a JSON object, so that --resume can
// take them again.
#pragma once

#include <string>

#include "host/cli/run_options.h"

namespace host {

std::string settings_json(const RunOptions& options);
// The settings kept in `json` into `options`; what the resuming command gives between lots
// stays (an empty between_lots was not given).
void take_settings(const std::string& json, RunOptions& options);

}  // namespace host
