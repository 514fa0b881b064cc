#include "sim/drive.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>

namespace sim {

namespace {

// What a write in progress is called beside its file: ".NAME.seedcounter-tmp-PID-N", hidden so
// that no DOS name reaches it, and marked as this program's own so that clearing up after a
// write cut short never takes a file another program keeps in the folder.
constexpr std::string_view leftover_mark = ".seedcounter-tmp-";

bool plain_name(std::string_view name) {
    if (name.empty() || name.size() > 64 || name.front() == '.') return false;
    for (char c : name) {
        bool ok = std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.';
        if (!ok) return false;
    }
    return name.find("..") == std::string_view::npos;
}

// Closes a descriptor when it goes.
class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    // Closes now; the error of close() is the last word on a write.
    int close() {
        int result = ::close(fd_);
        fd_ = -1;
        return result;
    }

  private:
    int fd_;
};

// A name no other write, of this program or another, uses at the same time.
bool all_digits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A name temporary_name() makes, and nothing else.
bool is_temporary_name(std::string_view file) {
    const std::size_t mark = file.find(leftover_mark);
    if (file.size() < 2 || file.front() != '.' || mark == std::string_view::npos) return false;
    const std::string_view name = file.substr(1, mark - 1);
    const std::string_view numbers = file.substr(mark + leftover_mark.size());
    const std::size_t dash = numbers.find('-');
    return plain_name(name) && dash != std::string_view::npos &&
           all_digits(numbers.substr(0, dash)) && all_digits(numbers.substr(dash + 1));
}

// The host's local date and time, "20261225-161400".
std::string host_time_stamp() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    return stamp;
}

std::string temporary_name(std::string_view name) {
    static std::atomic<unsigned> counter{0};
    return "." + std::string(name) + std::string(leftover_mark) + std::to_string(::getpid()) + "-" +
           std::to_string(counter++);
}

}  // namespace

std::filesystem::path DriveF::resolve(std::string_view dos_name) const {
    if (folder_.empty() || dos_name.size() < 3) return {};
    if (std::tolower(static_cast<unsigned char>(dos_name[0])) != 'f' || dos_name[1] != ':')
        return {};
    std::string name(dos_name.substr(2));
    if (!plain_name(name)) return {};
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return folder_ / name;
}

DriveF::Read DriveF::read(std::string_view dos_name, std::string& bytes,
                          std::size_t largest) const {
    auto path = resolve(dos_name);
    if (path.empty()) return Read::missing;
    // Non-blocking so that a pipe put there cannot hang the program; it is refused below.
    Descriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0 && errno == ENOENT) return Read::missing;
    struct stat info {};
    if (file.get() < 0 || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return Read::failed;
    if (static_cast<std::uintmax_t>(info.st_size) > largest) return Read::too_large;
    std::string text;
    char buffer[8192];
    for (;;) {
        ssize_t n = ::read(file.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Read::failed;
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
        // A file that grows while it is read is cut off at the bound all the same.
        if (text.size() > largest) return Read::too_large;
    }
    bytes = std::move(text);
    return Read::whole;
}

bool DriveF::read(std::string_view dos_name, std::string& bytes) const {
    return read(dos_name, bytes, std::numeric_limits<std::size_t>::max()) == Read::whole;
}

bool DriveF::fail(const std::string& name, int error) {
    ++failed_writes_;
    last_failure_ = "cannot save " + name + ": " + std::strerror(error);
    return false;
}

bool DriveF::write(std::string_view dos_name, std::string_view bytes) {
    auto path = resolve(dos_name);
    if (path.empty()) return false;
    const std::string name = path.filename().string();
    // The folder is made once, when the program takes it and its lock. One removed under the
    // running program is not made again: it would be empty and unlocked, and a temporary folder
    // removed as the program ends would be left behind.
    Descriptor folder(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) return fail(name, errno);

    std::string beside;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        beside = temporary_name(name);
        fd = ::openat(folder.get(), beside.c_str(),
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) return fail(name, errno);
    Descriptor file(fd);
    step("created");
    auto give_up = [&] {
        int error = errno;
        ::unlinkat(folder.get(), beside.c_str(), 0);
        return fail(name, error);
    };

    const char* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(file.get(), data, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = ENOSPC;
            return give_up();
        }
        data += n;
        left -= static_cast<std::size_t>(n);
        step("wrote");
    }
    if (::fsync(file.get()) != 0) return give_up();
    step("synced");
    if (file.close() != 0) return give_up();
    step("closed");
    if (::renameat(folder.get(), beside.c_str(), folder.get(), name.c_str()) != 0) return give_up();
    step("renamed");
    // The rename itself lasts only once the folder is on the disk.
    ::fsync(folder.get());
    step("folder synced");
    return true;
}

std::string DriveF::keep_aside(std::string_view dos_name, std::string& error) {
    auto path = resolve(dos_name);
    if (path.empty()) return {};
    const std::string name = path.filename().string();
    const std::string stamped = name + ".damaged-" + host_time_stamp();
    int failure = EEXIST;
    std::string aside;
    for (int taken = 1; failure == EEXIST && taken < 100; ++taken) {
        aside = taken == 1 ? stamped : stamped + "-" + std::to_string(taken);
        const bool moved = ::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, (folder_ / aside).c_str(),
                                       RENAME_NOREPLACE) == 0;
        failure = moved ? 0 : errno;
    }
    if (failure == 0) {
        damage_note_ = name + " was damaged: kept as " + aside;
        return aside;
    }
    error = std::strerror(failure);
    damage_note_ = name + " is damaged and cannot be kept aside (" + error + ")";
    return {};
}

bool DriveF::exists(std::string_view dos_name) const {
    auto path = resolve(dos_name);
    std::error_code ignored;
    return !path.empty() &&
           std::filesystem::is_regular_file(std::filesystem::symlink_status(path, ignored));
}

void DriveF::remove_leftovers() const {
    std::error_code failed;
    for (const auto& entry : std::filesystem::directory_iterator(folder_, failed)) {
        if (is_temporary_name(entry.path().filename().string()))
            std::filesystem::remove(entry.path(), failed);
    }
}

std::filesystem::path default_data_folder() {
    if (const char* named = std::getenv("SEEDCOUNTER_DATA"); named && *named) return named;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg)
        return std::filesystem::path(xdg) / "seedcounter";
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home && *home ? home : ".") / ".local/share/seedcounter";
}

}  // namespace sim
