// JSON as seedhost writes it everywhere: one line (or indented), and a byte that is not UTF-8
// (a lot id typed in another code page, a damaged plan cell) replaced by U+FFFD instead of
// failing the whole answer.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace host {

inline std::string json_text(const nlohmann::ordered_json& value, int indent = -1) {
    return value.dump(indent, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}
inline std::string json_text(const nlohmann::json& value, int indent = -1) {
    return value.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace host
