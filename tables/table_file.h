// Reading a table's file as the tables read it, with a note of anything in it that no save of
// this program writes, so that such a file is set aside before the table is saved over it.
#pragma once

#include <cstddef>
#include <istream>
#include <sstream>

#include "platform/platform.h"

// Characters of the widest 16-bit number, "-32768".
constexpr std::size_t widest_number = 6;

class table_file {
  public:
    // Reads the file whole: stream() holds its text (line breaks as LF), or is failed from the
    // start when there is nothing that can be read. `longest` is the longest text the table's
    // own save writes.
    table_file(const char* dos_name, std::size_t longest);
    table_file(const table_file&) = delete;
    table_file& operator=(const table_file&) = delete;

    std::istream& stream() { return stream_; }

    // Before each entry of the table. A file that ends between two entries holds the first
    // entries of a table, as one written by hand may; one that ends inside an entry was cut
    // short (a save that never finished, a copy broken off).
    void begin_entry();

    // A 16-bit number after white space. One that cannot be read leaves `value` as it was and
    // fails the stream (the standard conversion would store 0 or the type's limit), so that
    // the values after it keep theirs too; when it is more than the end of the file, the file
    // is damaged. The save puts a blank or a line break after every number but the file's
    // last (`ends_file`): one that runs to the end of the file may have lost its last digits.
    void read_number(int& value, bool ends_file = false);
    // One character after white space, as the clean-out procedure is stored.
    void read_character(char& value);

    // After the last value: a file that did not read cleanly (a value that cannot be read,
    // cut short, more after the table, longer than any table, too large or unreadable) is set
    // aside and said. The table keeps what the reading gave it.
    void close();

  private:
    const char* dos_name_;
    std::size_t longest_;
    std::size_t length_ = 0;
    dos::file_read read_;
    std::istringstream stream_;
    bool value_unreadable_ = false;
    bool entry_open_ = false;
    bool cut_short_ = false;
};
