#include "sim/drive.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace sim {

namespace {

bool plain_name(std::string_view name) {
    if (name.empty() || name.size() > 64 || name.front() == '.') return false;
    for (char c : name) {
        bool ok = std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.';
        if (!ok) return false;
    }
    return name.find("..") == std::string_view::npos;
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

bool DriveF::read(std::string_view dos_name, std::string& bytes) const {
    auto path = resolve(dos_name);
    if (path.empty()) return false;
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

bool DriveF::write(std::string_view dos_name, std::string_view bytes) const {
    auto path = resolve(dos_name);
    if (path.empty()) return false;
    std::error_code ignored;
    std::filesystem::create_directories(folder_, ignored);
    auto beside = path;
    beside += ".new";
    int fd = ::open(beside.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const char* data = bytes.data();
    std::size_t left = bytes.size();
    bool ok = true;
    while (left > 0) {
        ssize_t n = ::write(fd, data, left);
        if (n <= 0) {
            ok = false;
            break;
        }
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    ok = ok && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (ok) ok = ::rename(beside.c_str(), path.c_str()) == 0;
    if (!ok) ::unlink(beside.c_str());
    return ok;
}

bool DriveF::exists(std::string_view dos_name) const {
    auto path = resolve(dos_name);
    std::error_code ignored;
    return !path.empty() && std::filesystem::is_regular_file(path, ignored);
}

std::filesystem::path default_data_folder() {
    if (const char* named = std::getenv("SEEDCOUNTER_DATA"); named && *named) return named;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg)
        return std::filesystem::path(xdg) / "seedcounter";
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home && *home ? home : ".") / ".local/share/seedcounter";
}

}  // namespace sim
