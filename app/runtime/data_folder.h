// Drive F's folder as the program takes it at start: checked for use, and locked for as long
// as the program runs, so that two programs never write one folder at the same time.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace app {

class DataFolder {
  public:
    // The folder made when missing, checked and locked. Empty with `error` set when it cannot
    // be used at all: not a folder, cannot be made, a "crops" or "programs" that is a link or
    // not a plain file, a lock that cannot be taken (a link in its place), or another program
    // holding it (named with its pid). A folder every user may write is a warning.
    static std::optional<DataFolder> open(const std::filesystem::path& folder, std::string& error);

    DataFolder(DataFolder&& other) noexcept;
    DataFolder& operator=(DataFolder&&) = delete;
    ~DataFolder();

    const std::filesystem::path& path() const { return path_; }
    // What the operator should know before counting: a folder that is read-only or full
    // (nothing will be saved), or that every user may write; empty when all is well.
    const std::string& warning() const { return warning_; }

  private:
    DataFolder(std::filesystem::path path, int lock, std::string warning);

    std::filesystem::path path_;
    int lock_ = -1;
    std::string warning_;
};

}  // namespace app
