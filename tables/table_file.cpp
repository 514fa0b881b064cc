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

void table_file::read_number(int& value) {
    if (!stream_) return;
    stream_ >> std::ws;
    const bool at_end = stream_.eof();
    int16 read;
    if (stream_ >> read)
        value = read;
    else if (!at_end)
        value_unreadable_ = true;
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
        else if (more)
            why = "holds more than a table";
        else if (length_ > longest_)
            why = "is longer than any table";
    }
    if (why) dos::keep_damaged_file(dos_name_, why);
}
