#include "app/runtime/data_folder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "sim/drive.h"

namespace app {

namespace {

// Hidden, so that no name on drive F reaches it; left in place, since removing a lock file
// races with the next program taking it.
constexpr const char* lock_name = ".seedcounter.lock";

std::string holder_of(int lock) {
    char pid[32] = {};
    ssize_t n = ::pread(lock, pid, sizeof pid - 1, 0);
    std::string text(pid, n > 0 ? static_cast<std::size_t>(n) : 0);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text.empty() ? "another seedcounter" : "another seedcounter (pid " + text + ")";
}

// A "crops" or "programs" that is there must be a plain file of its own.
std::string check_file(const std::filesystem::path& file) {
    struct stat info {};
    if (::lstat(file.c_str(), &info) != 0) return {};
    if (S_ISLNK(info.st_mode))
        return file.string() +
               " is a symbolic link, and drive F follows none: put the file itself there";
    if (!S_ISREG(info.st_mode)) return file.string() + " is not a plain file";
    return {};
}

bool writable(const std::filesystem::path& folder) {
    return ::faccessat(AT_FDCWD, folder.c_str(), W_OK, AT_EACCESS) == 0;
}

bool full(const std::filesystem::path& folder) {
    struct statvfs space {};
    return ::statvfs(folder.c_str(), &space) == 0 && space.f_bavail == 0;
}

}  // namespace

std::optional<DataFolder> DataFolder::open(const std::filesystem::path& folder,
                                           std::string& error) {
    std::error_code failed;
    std::filesystem::create_directories(folder, failed);
    if (!std::filesystem::is_directory(folder, failed)) {
        error = "the data folder " + folder.string() +
                (std::filesystem::exists(folder) ? " is not a folder" : " cannot be made") +
                (failed ? ": " + failed.message() : "");
        return std::nullopt;
    }
    for (const char* name : {"crops", "programs"}) {
        error = check_file(folder / name);
        if (!error.empty()) return std::nullopt;
    }

    const std::string where = "the data folder " + folder.string();
    std::string warning;
    auto lock_path = folder / lock_name;
    int lock = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    // A folder that can only be read is locked through a lock file made earlier, or not at
    // all: a program that cannot write it cannot spoil it for another.
    if (lock < 0 && (errno == EACCES || errno == EROFS || errno == EPERM))
        lock = ::open(lock_path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (lock >= 0 && ::flock(lock, LOCK_EX | LOCK_NB) != 0) {
        error = where + " is in use by " + holder_of(lock) + "; give this one another --data-dir";
        ::close(lock);
        return std::nullopt;
    }
    if (lock >= 0 && ::ftruncate(lock, 0) == 0) {
        // For the message of a program refused; on a full disk it names no pid.
        std::string pid = std::to_string(::getpid()) + "\n";
        [[maybe_unused]] ssize_t written = ::pwrite(lock, pid.data(), pid.size(), 0);
    }
    if (!writable(folder))
        warning = "drive F (" + folder.string() + ") is read-only: nothing will be saved";
    else if (full(folder))
        warning = "drive F (" + folder.string() + ") is full: nothing will be saved";
    else
        sim::DriveF(folder).remove_leftovers();
    return DataFolder(folder, lock, warning);
}

DataFolder::DataFolder(std::filesystem::path path, int lock, std::string warning)
    : path_(std::move(path)), lock_(lock), warning_(std::move(warning)) {}

DataFolder::DataFolder(DataFolder&& other) noexcept
    : path_(std::move(other.path_)), lock_(other.lock_), warning_(std::move(other.warning_)) {
    other.lock_ = -1;
}

DataFolder::~DataFolder() {
    if (lock_ >= 0) ::close(lock_);
}

}  // namespace app
