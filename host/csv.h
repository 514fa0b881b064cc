// The little CSV this program reads and writes: comma-separated fields, double quotes around a
// field that holds a comma, a quote or a line break, a quote inside doubled.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace host::csv {

// The fields of one line (its line break already taken off); nothing when a quote is left open.
std::optional<std::vector<std::string>> split(std::string_view line);
// One field as it goes into a line.
std::string quote(std::string_view field);
// A whole line of fields, without its line break.
std::string join(const std::vector<std::string>& fields);

}  // namespace host::csv
