/*
 * Takes CSV apart and puts it together with one flag for being inside quotes; read_record() first
 * gathers the lines of a record until its quotes are even, so split() gets it whole.
 */
#include "host/store/csv.h"

namespace host::csv {

std::optional<std::vector<std::string>> split(std::string_view line, char separator) {
    // Starts with one field, so an empty line gives one empty field and "a," gives two.
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            if (c != '"') {
                fields.back() += c;
            } else if (i + 1 < line.size() && line[i + 1] == '"') {
                fields.back() += '"';
                ++i;
            } else {
                quoted = false;
            }
        } else if (c == '"') {
            // A quote may also open inside a field: ab"c,d"e is read as abc,de.
            quoted = true;
        } else if (c == separator) {
            fields.emplace_back();
        } else {
            fields.back() += c;
        }
    }
    if (quoted) return std::nullopt;
    return fields;
}

namespace {

// A doubled quote flips the flag twice, so counting every quote is enough.
bool quote_open(std::string_view text) {
    bool open = false;
    for (char c : text)
        if (c == '"') open = !open;
    return open;
}

std::istream& get_line(std::istream& in, std::string& line, std::size_t& lines) {
    if (std::getline(in, line)) {
        ++lines;
        if (!line.empty() && line.back() == '\r') line.pop_back();
    }
    return in;
}

}  // namespace

bool read_record(std::istream& in, std::string& record, std::size_t& lines) {
    if (!get_line(in, record, lines)) return false;
    std::string more;
    while (quote_open(record) && get_line(in, more, lines)) record += "\n" + more;
    // Also true when the input ends inside quotes; split() then returns nothing for that record.
    return true;
}

std::string quote(std::string_view field) {
    if (field.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(field);
    std::string text = "\"";
    for (char c : field) {
        if (c == '"') text += '"';
        text += c;
    }
    return text + "\"";
}

std::string join(const std::vector<std::string>& fields) {
    std::string line;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i) line += ',';
        line += quote(fields[i]);
    }
    return line;
}

}  // namespace host::csv
