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
    // Refused rather than moved aside as a damaged table would be: it may hold files of its own.
    if (S_ISDIR(info.st_mode))
        return file.string() + " is a folder, not a file: move it out of the data folder";
    if (!S_ISREG(info.st_mode)) return file.string() + " is not a plain file";
    return {};
}

bool writable(const std::filesystem::path& folder) {
    return ::faccessat(AT_FDCWD, folder.c_str(), W_OK, AT_EACCESS) == 0;
}

bool writable_by_all(const std::filesystem::path& folder) {
    struct stat info {};
    return ::stat(folder.c_str(), &info) == 0 && (info.st_mode & S_IWOTH) != 0;
}

bool full(const std::filesystem::path& folder) {
    struct statvfs space {};
    return ::statvfs(folder.c_str(), &space) == 0 && space.f_bavail == 0;
}

// The folder's lock, held while the descriptor is open; -1 for a folder that can only be read
// and has none. Empty, with `error` set, when it cannot be had.
std::optional<int> take_lock(const std::filesystem::path& folder, std::string& error) {
    const std::string where = "the data folder " + folder.string();
    const auto lock_path = folder / lock_name;
    int lock = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    int failure = errno;
    // A folder that can only be read is locked through a lock file made earlier, or not at
    // all: a program that cannot write it cannot spoil it for another.
    if (lock < 0 && (failure == EACCES || failure == EROFS || failure == EPERM)) {
        lock = ::open(lock_path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        failure = errno;
        if (lock < 0 && failure == ENOENT && !writable(folder)) return -1;
    }
    // Any other lock that cannot be had (a link put in its place, say) would let a second
    // program write the folder at the same time.
    if (lock < 0) {
        error =
            where + " cannot be locked: " + lock_path.string() +
            (failure == ELOOP ? " is a symbolic link" : ": " + std::string(std::strerror(failure)));
        return std::nullopt;
    }
    if (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
        error = where + " is in use by " + holder_of(lock) + "; give this one another --data-dir";
        ::close(lock);
        return std::nullopt;
    }
    if (::ftruncate(lock, 0) == 0) {
        // For the message of a program refused; on a full disk it names no pid.
        std::string pid = std::to_string(::getpid()) + "\n";
        [[maybe_unused]] ssize_t written = ::pwrite(lock, pid.data(), pid.size(), 0);
    }
    return lock;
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

    auto lock = take_lock(folder, error);
    if (!lock) return std::nullopt;
    std::string warning;
    // Short enough for the panel's warning line, which has the folder on a line of its own.
    if (!writable(folder))
        warning = "drive F is read-only: nothing will be saved";
    else if (full(folder))
        warning = "drive F is full: nothing will be saved";
    else
        sim::DriveF(folder).remove_leftovers();
    if (writable_by_all(folder))
        warning += std::string(warning.empty() ? "" : "; ") +
                   "drive F can be written by every user of this computer";
    return DataFolder(folder, *lock, warning);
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
