// Drive F of the controller: plain file names in one data folder on the host. A file is
// replaced whole or not at all (written beside under a name of its own, flushed, renamed over
// the old one, the folder flushed), so a power cut, a kill or a full disk never leaves half a
// file; links in the folder are never followed.
#pragma once

#include <filesystem>
#include <functional>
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

    // How a read ended: `whole` has the file's bytes; `missing` found nothing of that name;
    // `failed` found something that could not be read (a link, a pipe, a read error);
    // `too_large` found a file over the reader's bound and read none of it.
    enum class Read { whole, missing, failed, too_large };
    Read read(std::string_view dos_name, std::string& bytes, std::size_t largest) const;
    // A read of any size; false for anything but `whole`.
    bool read(std::string_view dos_name, std::string& bytes) const;
    // False when the file could not be replaced; the old one is then as it was, and
    // last_failure() says why.
    bool write(std::string_view dos_name, std::string_view bytes);
    bool exists(std::string_view dos_name) const;

    // Writes that failed on this drive, and why the last one did ("cannot save crops: No space
    // left on device").
    int failed_writes() const { return failed_writes_; }
    const std::string& last_failure() const { return last_failure_; }

    // Moves what is there under the name aside, whole, to "NAME.damaged-YYYYMMDD-HHMMSS" (the
    // host's date and time, which the files beside it are dated by; "-2", "-3" ... after it
    // when that name is taken), so that a table read from a damaged file and saved again never
    // takes its place. Nothing is ever moved over another file. The name it took, or empty
    // with `error` saying why there is none; damage_note() then says it for the operator.
    std::string keep_aside(std::string_view dos_name, std::string& error);
    const std::string& damage_note() const { return damage_note_; }

    // Removes what writes of this program cut short left beside the files, by the names it
    // gives them; whatever else is in the folder stays (only safe while no other program
    // writes to the folder: hold its lock).
    void remove_leftovers() const;

    // Called after each step of a write ("created", "wrote", "synced", "closed", "renamed",
    // "folder synced"); a test ends the process there to show a power cut at any point of a
    // save leaves the old file or the new one, whole.
    std::function<void(std::string_view step)> on_write_step;

  private:
    bool fail(const std::string& name, int error);
    void step(std::string_view name) const {
        if (on_write_step) on_write_step(name);
    }

    std::filesystem::path folder_;
    int failed_writes_ = 0;
    std::string last_failure_;
    std::string damage_note_;
};

// The data folder when none is named: $SEEDCOUNTER_DATA, else $XDG_DATA_HOME/seedcounter,
// else ~/.local/share/seedcounter.
std::filesystem::path default_data_folder();

}  // namespace sim
