/*
 * Opens a byte line from its written name and carries bytes over it, whether it is a TCP
 * connection, a pseudo-terminal or a real serial port. Line::open picks the kind; a pty or serial
 * port is then locked for this program alone before its speed and character format are set, and
 * stale bytes are thrown away before the line is handed out. The line object owns its descriptor
 * or port and closes it when destroyed. While a line is in use, errors go to fail, and both read
 * and write check lost() before touching the device.
 */
#include "host/wire/line.h"

#include <dirent.h>
#include <fcntl.h>
#include <libserialport.h>
#include <netdb.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace host {

namespace {

// Reads errno as it stands, so it has to be called before any clean-up such as close, which may
// change errno.
std::string system_error(std::string_view what) {
    return std::string(what) + ": " + std::strerror(errno);
}

// Who else has `path` open, as "seedhost, pid 1234", from /proc; empty when that cannot be
// seen. A program named seedhost is named first: it is the one holding the line.
std::string holder_of(const std::string& path) {
    struct stat wanted {};
    if (::stat(path.c_str(), &wanted) != 0) return "";
    std::string found;
    DIR* processes = ::opendir("/proc");
    if (!processes) return "";
    while (dirent* entry = ::readdir(processes)) {
        const std::string pid = entry->d_name;
        // Only the all-digit names in /proc are processes. This program is passed over because it
        // may itself have the path open while it asks, as take_exclusively does.
        if (pid.find_first_not_of("0123456789") != std::string::npos ||
            pid == std::to_string(::getpid()))
            continue;
        const std::string fds = "/proc/" + pid + "/fd";
        DIR* open_files = ::opendir(fds.c_str());
        // The open files of another user's process usually cannot be listed without extra rights;
        // such a process is skipped, and in_use then says "another program" if nobody else is
        // found.
        if (!open_files) continue;
        bool holds = false;
        while (dirent* fd = ::readdir(open_files)) {
            struct stat file {};
            // stat follows the link to the open file itself, and the device numbers are compared
            // instead of the paths, so a holder that opened the device under another name or
            // through a symbolic link is found too.
            if (fd->d_name[0] != '.' && ::stat((fds + "/" + fd->d_name).c_str(), &file) == 0 &&
                file.st_rdev == wanted.st_rdev && S_ISCHR(file.st_mode)) {
                holds = true;
                break;
            }
        }
        ::closedir(open_files);
        if (!holds) continue;
        std::string name;
        std::getline(std::ifstream("/proc/" + pid + "/comm"), name);
        const std::string holder = name + ", pid " + pid;
        if (name == "seedhost") {
            found = holder;
            break;
        }
        // The first holder is remembered, but the search goes on in case a seedhost comes later in
        // the list.
        if (found.empty()) found = holder;
    }
    ::closedir(processes);
    return found;
}

std::string in_use(const std::string& path) {
    const std::string holder = holder_of(path);
    return path + " is in use" + (holder.empty() ? " by another program" : " by " + holder);
}

// The line is this program's alone: a lock that a second seedhost finds at once, and on a tty
// or pty the exclusive mode that refuses any further open. Empty, or why not.
std::string take_exclusively(int fd, const std::string& path) {
    // LOCK_NB makes a taken lock fail at once instead of waiting for it. The lock belongs to the
    // open descriptor and goes when that is closed, so a program that dies leaves no lock behind.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        return errno == EWOULDBLOCK ? in_use(path) : system_error("cannot lock " + path);
    if (::isatty(fd) && ::ioctl(fd, TIOCEXCL) != 0) return system_error("cannot take " + path);
    return "";
}

// A pty or a socket: both are descriptors to poll, read and write.
class DescriptorLine : public Line {
  public:
    DescriptorLine(std::string name, int fd, bool tcp = false)
        : Line(std::move(name)), fd_(fd), tcp_(tcp) {}
    ~DescriptorLine() override {
        // The exclusive mode outlives this program on a pty whose other side stays open.
        if (::isatty(fd_)) ::ioctl(fd_, TIOCNXCL);
        ::close(fd_);
    }

    // Goes on until every byte is taken: if 4 of 10 bytes go out, the view moves on to the other
    // 6. The descriptor is non-blocking, so a full buffer shows as EAGAIN, and each wait for room
    // may last up to 1 s.
    bool write(std::string_view bytes) override {
        while (!bytes.empty() && !lost()) {
            ssize_t put = ::write(fd_, bytes.data(), bytes.size());
            if (put > 0) {
                bytes.remove_prefix(static_cast<std::size_t>(put));
            } else if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                pollfd p{fd_, POLLOUT, 0};
                if (::poll(&p, 1, 1000) == 0) fail("the line takes no more bytes");
            } else if (put < 0 && errno == EINTR) {
                continue;
            } else {
                if (errno == EPIPE || errno == ECONNRESET) turned_away();
                fail(system_error("write"));
            }
        }
        return !lost();
    }

    // Returns whatever has arrived, at most 512 bytes, which may be part of a reply or several;
    // the caller has to put lines together, as BalanceLink::ask does. An empty string means either
    // that nothing came or that the line failed, and lost() tells which.
    std::string read(int wait_ms) override {
        if (lost()) return "";
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, wait_ms) <= 0) return "";
        char chunk[512];
        ssize_t got = ::read(fd_, chunk, sizeof chunk);
        if (got > 0) {
            heard_ = true;
            return std::string(chunk, static_cast<std::size_t>(got));
        }
        if (got == 0 || errno == ECONNRESET) turned_away();
        // EAGAIN and EINTR are no fault of the line: this call gives nothing and the next one
        // tries again.
        if (got == 0 || (errno != EAGAIN && errno != EINTR))
            fail(got == 0 ? "the other end closed the connection" : system_error("read"));
        return "";
    }

  private:
    // The machine takes one PC at a time and closes the connection of any other unheard.
    void turned_away() {
        // heard_ is set by the first bytes received, so a connection that closes after some talk
        // is not put down to another PC, and neither is a pty.
        if (tcp_ && !heard_)
            fail(
                "another PC is connected to the machine (it closed this connection before "
                "saying anything)");
    }

    int fd_;
    bool tcp_;
    bool heard_ = false;
};

// A real serial port: libserialport sets it up and carries the bytes.
class SerialPortLine : public Line {
  public:
    SerialPortLine(std::string name, sp_port* port) : Line(std::move(name)), port_(port) {}
    ~SerialPortLine() override {
        sp_close(port_);
        sp_free_port(port_);
    }

    bool write(std::string_view bytes) override {
        if (lost()) return false;
        // 2 s is far more than the 20 ms a frame of the link takes at 9600 baud.
        sp_return put = sp_blocking_write(port_, bytes.data(), bytes.size(), 2000);
        // A count below the size means the time ran out with bytes unsent. That ends the line, as
        // the rest is not sent again.
        if (put < 0 || static_cast<std::size_t>(put) != bytes.size())
            fail(put < 0 ? std::string("write: ") + sp_last_error_message()
                         : "the port takes no more bytes");
        return !lost();
    }

    std::string read(int wait_ms) override {
        if (lost()) return "";
        char chunk[512];
        sp_return got =
            sp_blocking_read_next(port_, chunk, sizeof chunk, static_cast<unsigned>(wait_ms));
        if (got < 0) {
            fail(std::string("read: ") + sp_last_error_message());
            return "";
        }
        return std::string(chunk, static_cast<std::size_t>(got));
    }

  private:
    sp_port* port_;
};

// Unix 98 pty slaves have majors 136 to 143 on Linux; /dev/pts/ names them elsewhere too.
bool is_pseudo_terminal(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && S_ISCHR(info.st_mode)) {
        // stat follows symbolic links, so a link with any name that leads to a pty is still
        // recognised by its device number.
        const unsigned type = major(info.st_rdev);
        if (type >= 136 && type <= 143) return true;
    }
    return path.starts_with("/dev/pts/");
}

std::unique_ptr<Line> open_pty(const std::string& path, std::string& error) {
    // O_NOCTTY keeps the line from becoming this program's controlling terminal, where a hang-up
    // would signal the program. O_NONBLOCK is what write relies on to see a full buffer as EAGAIN,
    // and O_CLOEXEC keeps the descriptor out of programs started from here.
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = errno == EBUSY ? in_use(path) : system_error("cannot open " + path);
        return nullptr;
    }
    // Taken before anything is changed on the line, so a second seedhost disturbs nothing.
    if (error = take_exclusively(fd, path); !error.empty()) {
        ::close(fd);
        return nullptr;
    }
    termios line{};
    tcgetattr(fd, &line);
    cfmakeraw(&line);  // 8 data bits, no parity, nothing translated: NUL, CR and ^C pass as sent
    line.c_cflag &= ~(PARODD | CSTOPB | CRTSCTS);
    // CLOCAL ignores the modem control signals, and CREAD switches the receiver on.
    line.c_cflag |= CLOCAL | CREAD;
    // With both at 0 a read does not wait for bytes; the waiting is left to poll, which has the
    // caller's time limit.
    line.c_cc[VMIN] = 0;
    line.c_cc[VTIME] = 0;
    if (tcsetattr(fd, TCSANOW, &line) != 0) {
        error = system_error("cannot set up " + path);
        ::close(fd);
        return nullptr;
    }
    // Bytes left from before the opening are dropped in both directions, so they are not taken for
    // an answer to this program.
    tcflush(fd, TCIOFLUSH);
    return std::make_unique<DescriptorLine>(path, fd);
}

std::unique_ptr<Line> open_serial_port(const std::string& path, std::string& error) {
    sp_port* port = nullptr;
    if (sp_get_port_by_name(path.c_str(), &port) != SP_OK) {
        error = "cannot open " + path + ": no such serial port";
        return nullptr;
    }
    // The message is put together before the port is closed, while the library's last error is
    // still that of the failed step.
    auto failed = [&](const char* step) {
        error = "cannot " + std::string(step) + " " + path + ": " + sp_last_error_message();
        sp_close(port);
        sp_free_port(port);
        return nullptr;
    };
    if (sp_open(port, SP_MODE_READ_WRITE) != SP_OK) {
        if (errno == EBUSY) {
            error = in_use(path);
            sp_free_port(port);
            return nullptr;
        }
        return failed("open");
    }
    int fd = -1;
    if (sp_get_port_handle(port, &fd) == SP_OK)
        if (error = take_exclusively(fd, path); !error.empty()) {
            sp_close(port);
            sp_free_port(port);
            return nullptr;
        }
    // 7 data bits, odd parity, 1 stop bit. With the start bit a character is 1 + 7 + 1 + 1 = 10
    // bits, so 9600 baud carries 960 characters a second.
    if (sp_set_baudrate(port, 9600) != SP_OK || sp_set_bits(port, 7) != SP_OK ||
        sp_set_parity(port, SP_PARITY_ODD) != SP_OK || sp_set_stopbits(port, 1) != SP_OK ||
        sp_set_flowcontrol(port, SP_FLOWCONTROL_NONE) != SP_OK)
        return failed("set 9600 7O1 on");
    sp_flush(port, SP_BUF_BOTH);
    return std::make_unique<SerialPortLine>(path, port);
}

std::unique_ptr<Line> open_tcp(const std::string& spec, std::string_view where,
                               std::string& error) {
    // Split at the last colon, so the colons of an IPv6 host stay in the host: "::1:4306" gives
    // "::1" and "4306". Without a colon the whole text is the port, on this computer.
    const std::size_t colon = where.rfind(':');
    const std::string host =
        colon == std::string_view::npos ? "127.0.0.1" : std::string(where.substr(0, colon));
    const std::string port =
        std::string(colon == std::string_view::npos ? where : where.substr(colon + 1));
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (int code = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found); code != 0) {
        error = "cannot open " + spec + ": " + gai_strerror(code);
        return nullptr;
    }
    // Set before the loop so that there is a reason even if no socket can be made for any of the
    // addresses.
    error = "cannot connect to " + spec;
    for (addrinfo* at = found; at; at = at->ai_next) {
        int fd = ::socket(at->ai_family, at->ai_socktype | SOCK_NONBLOCK, at->ai_protocol);
        if (fd < 0) continue;
        int result = ::connect(fd, at->ai_addr, at->ai_addrlen);
        if (result != 0 && errno == EINPROGRESS) {
            // The connection is still being made. The socket turns writable when it succeeds and
            // also when it fails, so SO_ERROR has to tell which. Each address may take up to 5 s,
            // so a name with two silent addresses can take 10 s.
            pollfd p{fd, POLLOUT, 0};
            int code = 0;
            socklen_t size = sizeof code;
            if (::poll(&p, 1, 5000) == 1 &&
                ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &code, &size) == 0 && code == 0)
                result = 0;
            else
                errno = code ? code : ETIMEDOUT;
        }
        if (result == 0) {
            ::freeaddrinfo(found);
            // An address tried earlier may have left its reason here, and the caller would find it
            // beside a working line.
            error.clear();
            return std::make_unique<DescriptorLine>(spec, fd, true);
        }
        error = system_error("cannot connect to " + spec);
        ::close(fd);
    }
    ::freeaddrinfo(found);
    return nullptr;
}

}  // namespace

std::unique_ptr<Line> Line::open(std::string_view spec, std::string& error) {
    const std::string name(spec);
    // Tested before stat, because a tcp: name is no path in the file system.
    if (spec.starts_with("tcp:")) return open_tcp(name, spec.substr(4), error);
    struct stat info {};
    if (::stat(name.c_str(), &info) != 0) {
        error = system_error("cannot open " + name);
        return nullptr;
    }
    if (is_pseudo_terminal(name)) return open_pty(name, error);
    return open_serial_port(name, error);
}

}  // namespace host
