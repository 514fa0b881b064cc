// Drive F of the controller: plain file names in one data folder on the host. A file is
// replaced whole and atomically (written beside, flushed, renamed), so a power cut never
// leaves half a file.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace sim {

class DriveF {
  public:
    explicit DriveF(std::filesystem::path folder = {}) : folder_(std::move(folder)) {}
    const std::filesystem::path& folder() const { return folder_; }

    // The host path of a DOS name "f:NAME" (drive letter in either case); empty for anything
    // that is not a plain name on drive F, so no name can reach outside the folder.
    std::filesystem::path resolve(std::string_view dos_name) const;

    bool read(std::string_view dos_name, std::string& bytes) const;
    bool write(std::string_view dos_name, std::string_view bytes) const;
    bool exists(std::string_view dos_name) const;

  private:
    std::filesystem::path folder_;
};

// The data folder when none is named: $SEEDCOUNTER_DATA, else $XDG_DATA_HOME/seedcounter,
// else ~/.local/share/seedcounter.
std::filesystem::path default_data_folder();

}  // namespace sim
