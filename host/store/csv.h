// The little CSV this program reads and writes: comma-separated fields, double quotes around a
// field that holds a comma, a quote or a line break, a quote inside doubled.
#pragma once

#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace host::csv {

// The fields of one record (its line break already taken off); nothing when a quote is left
// open.
std::optional<std::vector<std::string>> split(std::string_view line, char separator = ',');
// The next record from `in`: a line, and the lines after it while a quoted field holds a line
// break (kept as \n); a \r before a line break is taken off. `lines` counts the lines read.
// False at the end of the input.
bool read_record(std::istream& in, std::string& record, std::size_t& lines);
// One field as it goes into a line.
std::string quote(std::string_view field);
// A whole line of fields, without its line break.
std::string join(const std::vector<std::string>& fields);

}  // namespace host::csv
