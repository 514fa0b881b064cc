// JSON as the page is sent it. A machine's bytes, a lot id from a plan saved in another code
// page, a line's failure text: any of them may hold bytes that are not UTF-8, and a reply or an
// event must never fail (nor end the server) on one; they are replaced.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace host {

inline std::string json_text(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace host
