// One file of records (CSV or JSON lines) that never loses an earlier one: an existing file is
// refused unless the user asked to go on in it or to overwrite it, the check is made before
// the machine is spoken to, the file is only made once there is something to put in it, and
// each row goes in whole or not at all.
#pragma once

#include <string>

namespace host {

enum class FileMode {
    create,  // a new file; an existing one is refused
    append,  // go on in an existing file (its header must be this one), or make it
    force,   // overwrite whatever is there
};

class RecordFile {
  public:
    // `header` is the first line of a new file (without its line break; empty: none). "-" is
    // stdout.
    RecordFile(std::string path, FileMode mode, std::string header);
    ~RecordFile();
    RecordFile(const RecordFile&) = delete;
    RecordFile& operator=(const RecordFile&) = delete;

    const std::string& path() const { return path_; }
    // Why the file cannot be used as asked, or empty; touches nothing.
    std::string check() const;
    // Makes or opens the file (and writes the header of a new one); empty on success.
    std::string open();
    bool is_open() const { return fd_ >= 0; }
    // One row and its line break, whole: a write cut short (a full disk) is taken back.
    bool write_row(const std::string& row);

  private:
    std::string path_;
    FileMode mode_;
    std::string header_;
    int fd_ = -1;
};

}  // namespace host
