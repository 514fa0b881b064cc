#include "tables/table_file.h"

#include <string>

#include "core/int16.h"

namespace {

// Far beyond any table, so that a file a little too long is still read as a table's file is;
// anything larger is no table and stays on the disk unread.
constexpr std::size_t largest_read = 1 << 20;

}  // namespace

table_file::table_file(const char* dos_name, std::size_t longest)
    : dos_name_(dos_name), longest_(longest) {
    std::string text;
    read_ = dos::read_text_file(dos_name, text, largest_read);
    if (read_ == dos::file_read::whole) {
        length_ = text.size();
        stream_.str(std::move(text));
    } else {
        stream_.setstate(std::ios_base::failbit);
    }
}

void table_file::begin_entry() {
    entry_open_ = false;
    if (!stream_ || stream_.eof()) return;
    const std::istringstream::pos_type at = stream_.tellg();
    if (at < 0) return;
    // Blank lines alone begin nothing: the values an entry needs are numbers.
    entry_open_ = stream_.view().find_first_not_of(" \t\r\n\f\v", static_cast<std::size_t>(at)) !=
                  std::string_view::npos;
}

void table_file::read_number(int& value, bool ends_file) {
    if (!stream_) return;
    stream_ >> std::ws;
    const bool at_end = stream_.eof();
    int16 read;
    if (stream_ >> read) {
        value = read;
        if (stream_.eof() && !ends_file) cut_short_ = true;
    } else if (!at_end) {
        value_unreadable_ = true;
    } else if (entry_open_) {
        cut_short_ = true;
    }
}

void table_file::read_character(char& value) {
    if (!stream_) return;
    if (stream_ >> value) return;
    if (entry_open_) cut_short_ = true;
}

void table_file::close() {
    const char* why = nullptr;
    if (read_ == dos::file_read::failed) {
        why = "cannot be read";
    } else if (read_ == dos::file_read::too_large) {
        why = "is too large to be a table: left unread";
    } else if (read_ == dos::file_read::whole) {
        const bool more = stream_.good() && !(stream_ >> std::ws).eof();
        if (value_unreadable_)
            why = "holds a value that cannot be read";
        else if (cut_short_)
            why = "is cut short: it ends inside an entry";
        else if (more)
            why = "holds more than a table";
        else if (length_ > longest_)
            why = "is longer than any table";
    }
    if (why) dos::keep_damaged_file(dos_name_, why);
}
