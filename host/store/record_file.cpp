/*
 * Puts text rows into one file, or onto stdout when the path is "-". check() looks at the target
 * without opening it, open() takes the descriptor and gives an empty file its header, and
 * write_row() needs that descriptor: before open() has succeeded it returns false. The object owns
 * the descriptor until its destructor.
 */
#include "host/store/record_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace host {

namespace {

// Writes all of `text` or gives back how far it got.
std::size_t write_all(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t written = ::write(fd, text.data() + done, text.size() - done);
        // A signal that arrives before any byte went out is no failure: the same rest is tried
        // again.
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) break;
        done += static_cast<std::size_t>(written);
    }
    return done;
}

std::string first_line(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string line;
    std::getline(in, line);
    // getline drops only the line feed, so a header ending in CR LF would otherwise not match.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

}  // namespace

RecordFile::RecordFile(std::string path, FileMode mode, std::string header)
    : path_(std::move(path)), mode_(mode), header_(std::move(header)) {}

RecordFile::~RecordFile() {
    // Leaves out -1 (not opened) and 1, as stdout belongs to the process.
    if (fd_ > 1) ::close(fd_);
}

std::string RecordFile::check() const {
    if (path_ == "-") return "";
    struct stat status {};
    const bool exists = ::stat(path_.c_str(), &status) == 0;
    if (exists && S_ISDIR(status.st_mode)) return path_ + " is a folder";
    if (exists && mode_ == FileMode::create)
        return path_ + " exists: give --append to go on in it, or --force to overwrite it";
    // An empty file has no columns to compare; open() writes the header into it.
    if (exists && mode_ == FileMode::append && !header_.empty() && status.st_size > 0) {
        const std::string found = first_line(path_);
        if (found != header_)
            return path_ + " has other columns (" + found.substr(0, 60) + "), not " +
                   header_.substr(0, 60) + ": --append goes on only in a file of the same columns";
    }
    if (exists) {
        if (::access(path_.c_str(), W_OK) != 0)
            return "cannot write " + path_ + ": " + std::strerror(errno);
        return "";
    }
    // For a new file the folder must be writable; a bare name has no parent and means the current
    // folder.
    std::filesystem::path folder = std::filesystem::path(path_).parent_path();
    if (folder.empty()) folder = ".";
    if (::access(folder.c_str(), W_OK) != 0)
        return "cannot write " + path_ + ": " + std::strerror(errno);
    return "";
}

std::string RecordFile::open() {
    if (path_ == "-") {
        fd_ = 1;
        return "";
    }
    int flags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC;
    // A file that appeared since the check is still not overwritten.
    if (mode_ == FileMode::create) flags |= O_EXCL;
    if (mode_ == FileMode::force) flags |= O_TRUNC;
    fd_ = ::open(path_.c_str(), flags, 0644);
    if (fd_ < 0) return "cannot write " + path_ + ": " + std::strerror(errno);
    struct stat status {};
    // The size decides, not the mode: appending to a file with content adds no second header.
    if (!header_.empty() && ::fstat(fd_, &status) == 0 && status.st_size == 0 &&
        !write_row(header_))
        return "cannot write " + path_ + ": " + std::strerror(errno);
    return "";
}

bool RecordFile::write_row(const std::string& row) {
    if (fd_ < 0) return false;
    const std::string text = row + "\n";
    // O_APPEND writes at the end, so this is the length to cut back to. A pipe gives -1 and
    // nothing is cut.
    const off_t before = ::lseek(fd_, 0, SEEK_END);
    if (write_all(fd_, text) == text.size()) return true;
    // Half a row would be read back as a damaged record: take it back (should that fail too,
    // the reader passes over a damaged last row).
    const bool taken_back = before >= 0 && ::ftruncate(fd_, before) == 0;
    static_cast<void>(taken_back);
    return false;
}

}  // namespace host
