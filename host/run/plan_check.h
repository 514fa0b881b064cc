// A plan file as the page shows it before it is run: each row checked on its own the way
// `seedhost run` checks a plan (the same reader), then the whole file, whose checks across rows
// (one seed type, the number of batches) are put on the row they name.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "host/run/plan.h"

namespace host {

// {"rows": [{"row": 2, "fields": [...], "error": ""}, ...], "error": "", "lots": [...]};
// `result` is the whole file read as a run reads it.
nlohmann::json check_plan(std::string_view text, std::string_view name, PlanResult& result);

}  // namespace host
