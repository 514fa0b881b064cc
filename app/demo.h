// The demonstration data set: a few crops and stored programs, so that a newcomer can count
// at once.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace app {

// A fresh folder under the system's temporary folder, removed with all it holds when this
// object goes; path() is empty when it could not be made.
class TemporaryFolder {
  public:
    explicit TemporaryFolder(std::string_view prefix);
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// Copies the demonstration files into `folder`, making it when needed. Refuses (false, with
// `error` set) when the folder already holds a "crops" or a "programs": a user's own data is
// never overwritten.
bool copy_demo_files(const std::filesystem::path& folder, std::string& error);

}  // namespace app
