#include "app/runtime/serial_endpoint.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace app {

namespace {

constexpr std::uint8_t seven_bits = 0x7F;
constexpr std::string_view tcp_prefix = "tcp:";
constexpr const char* default_tcp_host = "127.0.0.1";
constexpr std::size_t read_chunk = 1024;
// Clients queued by the system until the next service accepts (or turns away) each.
constexpr int listen_queue = 16;

std::string system_error(std::string_view what) {
    return std::string(what) + ": " + std::strerror(errno);
}

// A pty carries 8 bits without parity whatever the PC asks for; raw, so that no byte of the
// link (NUL, CR, ^C) is changed or eaten.
bool set_raw_8n1(int fd) {
    termios line{};
    if (tcgetattr(fd, &line) != 0) return false;
    cfmakeraw(&line);
    // cfmakeraw leaves the odd-parity bit that a PC's 7O1 request leaves behind on a pty.
    line.c_cflag &= ~(PARODD | CSTOPB | CRTSCTS);
    line.c_cflag |= CLOCAL | CREAD;
    line.c_cc[VMIN] = 0;
    line.c_cc[VTIME] = 0;
    return tcsetattr(fd, TCSANOW, &line) == 0;
}

constexpr tcflag_t line_bits = CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS | CLOCAL | CREAD;
constexpr tcflag_t input_checks = INPCK | IXON | IXOFF | IXANY;

termios line_7o1(termios line) {
    cfmakeraw(&line);
    line.c_cflag &= ~(CSIZE | CSTOPB | CRTSCTS);
    line.c_cflag |= CS7 | PARENB | PARODD | CREAD | CLOCAL;
    line.c_iflag &= ~(IXON | IXOFF | IXANY);
    line.c_iflag |= INPCK;
    cfsetispeed(&line, B9600);
    cfsetospeed(&line, B9600);
    line.c_cc[VMIN] = 0;
    line.c_cc[VTIME] = 0;
    return line;
}

bool same_line(const termios& wanted, const termios& got) {
    return (wanted.c_cflag & line_bits) == (got.c_cflag & line_bits) &&
           (wanted.c_iflag & input_checks) == (got.c_iflag & input_checks) &&
           cfgetispeed(&got) == B9600 && cfgetospeed(&got) == B9600 && got.c_cc[VMIN] == 0 &&
           got.c_cc[VTIME] == 0;
}

bool parse_port(std::string_view text, int& port) {
    const char* end = text.data() + text.size();
    auto [stop, fault] = std::from_chars(text.data(), end, port);
    return fault == std::errc() && stop == end && port >= 0 && port <= 65535;
}

bool is_gone(int error) {
    return error == EIO || error == EPIPE || error == ECONNRESET;
}

}  // namespace

std::unique_ptr<SerialEndpoint> SerialEndpoint::open(std::string_view line_name,
                                                     std::string& error) {
    std::unique_ptr<SerialEndpoint> endpoint;
    bool ok = false;
    if (line_name.empty()) {
        endpoint.reset(new SerialEndpoint(Kind::pty));
        ok = endpoint->open_pty(error);
    } else if (line_name.substr(0, tcp_prefix.size()) == tcp_prefix) {
        endpoint.reset(new SerialEndpoint(Kind::tcp));
        ok = endpoint->open_tcp(line_name.substr(tcp_prefix.size()), error);
    } else {
        endpoint.reset(new SerialEndpoint(Kind::tty));
        ok = endpoint->open_tty(std::string(line_name), error);
    }
    if (!ok) endpoint.reset();
    return endpoint;
}

SerialEndpoint::~SerialEndpoint() {
    close_client();
    if (fd_ >= 0) ::close(fd_);
}

bool SerialEndpoint::open_pty(std::string& error) {
    fd_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd_ < 0) {
        error = system_error("cannot open a pseudo-terminal");
        return false;
    }
    fcntl(fd_, F_SETFD, FD_CLOEXEC);
    const char* name = ptsname(fd_);
    if (grantpt(fd_) != 0 || unlockpt(fd_) != 0 || name == nullptr) {
        error = system_error("cannot unlock the pseudo-terminal");
        return false;
    }
    slave_path_ = name;
    if (!set_raw_8n1(fd_)) {
        error = system_error("cannot set the pseudo-terminal raw");
        return false;
    }
    // Until the slave has been opened and closed once, the master does not report that
    // nobody holds it; opening it here puts the line into its "no PC" state.
    int slave = ::open(slave_path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (slave < 0) {
        error = system_error("cannot open " + slave_path_);
        return false;
    }
    ::close(slave);
    return true;
}

bool SerialEndpoint::open_tty(const std::string& path, std::string& error) {
    device_path_ = path;
    fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) {
        error = system_error("cannot open " + path);
        return false;
    }
    termios current{};
    if (tcgetattr(fd_, &current) != 0) {
        error = system_error(path + " is not a serial line");
        return false;
    }
    const termios wanted = line_7o1(current);
    termios got{};
    if (tcsetattr(fd_, TCSANOW, &wanted) != 0 || tcgetattr(fd_, &got) != 0) {
        error = system_error("cannot set " + path + " to 9600 7O1");
        return false;
    }
    // tcsetattr succeeds when any part of the setting took; only the read-back tells.
    if (!same_line(wanted, got)) {
        error = path + " does not take 9600 baud, 7 data bits, odd parity, 1 stop bit";
        return false;
    }
    tcflush(fd_, TCIOFLUSH);
    return true;
}

bool SerialEndpoint::open_tcp(std::string_view where, std::string& error) {
    std::string_view port_text = where;
    tcp_host_ = default_tcp_host;
    if (auto colon = where.rfind(':'); colon != std::string_view::npos) {
        tcp_host_ = std::string(where.substr(0, colon));
        port_text = where.substr(colon + 1);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    if (!parse_port(port_text, tcp_port_) ||
        inet_pton(AF_INET, tcp_host_.c_str(), &address.sin_addr) != 1) {
        error = "bad TCP address \"tcp:" + std::string(where) + "\" (tcp:PORT or tcp:HOST:PORT)";
        return false;
    }
    address.sin_port = htons(static_cast<std::uint16_t>(tcp_port_));
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
        error = system_error("cannot make a socket");
        return false;
    }
    int yes = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    // A small window, taken over by every client: a PC that floods the line is held back by
    // its own system instead of filling this one's.
    int window = static_cast<int>(overrun_read);
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd_, listen_queue) != 0) {
        error = system_error("cannot listen on " + tcp_host_ + ":" + std::string(port_text));
        return false;
    }
    socklen_t length = sizeof address;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    tcp_port_ = ntohs(address.sin_port);
    if ((ntohl(address.sin_addr.s_addr) >> 24) != 127)
        warning_ = "the serial line listens on " + tcp_host_ + ":" + std::to_string(tcp_port_) +
                   ", which other computers can reach: anyone who can connect works the machine "
                   "as its PC";
    return true;
}

int SerialEndpoint::data_fd() const {
    return kind_ == Kind::tcp ? client_fd_ : fd_;
}

int SerialEndpoint::poll_fd() const {
    if (!failure_.empty()) return -1;
    // A full backlog waits for the machine, not for the PC.
    if (received_.size() >= backlog_limit && data_fd() >= 0) return -1;
    switch (kind_) {
        case Kind::pty:
            return pc_holds_pty_ ? fd_ : -1;
        case Kind::tcp:
            return client_fd_ >= 0 ? client_fd_ : fd_;  // the listener waits for a client
        case Kind::tty:
            return fd_;
    }
    return -1;
}

bool SerialEndpoint::connected() const {
    switch (kind_) {
        case Kind::pty:
            return pc_holds_pty_;
        case Kind::tcp:
            return client_fd_ >= 0;
        case Kind::tty:
            return failure_.empty();  // a line without modem control cannot tell
    }
    return false;
}

std::string SerialEndpoint::describe() const {
    switch (kind_) {
        case Kind::pty:
            return slave_path_;
        case Kind::tty:
            return device_path_;
        case Kind::tcp:
            return "tcp:" + tcp_host_ + ":" + std::to_string(tcp_port_);
    }
    return {};
}

void SerialEndpoint::service() {
    if (!failure_.empty()) return;
    switch (kind_) {
        case Kind::pty:
            service_pty();
            break;
        case Kind::tty:
            service_tty();
            break;
        case Kind::tcp:
            service_tcp();
            break;
    }
}

void SerialEndpoint::service_pty() {
    pollfd line{fd_, POLLIN, 0};
    ::poll(&line, 1, 0);
    const bool nobody = line.revents & POLLHUP;
    if (nobody) {
        // What a PC sent just before it closed is its own, even when it opened, wrote and
        // closed between two services; then the hang-up is taken.
        read_what_is_left(fd_);
        if (pc_holds_pty_) pty_hung_up();
        return;
    }
    if (!pc_holds_pty_) pty_connected();
    if (!read_available(fd_)) pty_hung_up();
}

void SerialEndpoint::pty_connected() {
    pc_holds_pty_ = true;
    new_pc();
    flush_pty_toward_pc();
}

void SerialEndpoint::pty_hung_up() {
    pc_holds_pty_ = false;
    // The PC may have set the slave to 7O1, which a pty half takes; the next PC finds 8N1.
    set_raw_8n1(fd_);
    flush_pty_toward_pc();
}

// Bytes the machine sent that the last PC never read would greet the next one: the slave's
// input is flushed through a descriptor of our own on the slave (not the last one while a PC
// holds it, so the PC sees no hang-up).
void SerialEndpoint::flush_pty_toward_pc() {
    int slave = ::open(slave_path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (slave < 0) return;
    tcflush(slave, TCIFLUSH);
    ::close(slave);
}

void SerialEndpoint::service_tty() {
    if (!read_available(fd_)) failure_ = "the line " + device_path_ + " has gone";
}

void SerialEndpoint::service_tcp() {
    // Every client that knocks is accepted at once, so that none hangs in connect; while a PC
    // holds the line, the others are closed again with nothing said (one PC at a time). The PC
    // on the line is read first: one that wrote and went makes way for the next at once.
    for (;;) {
        if (client_fd_ >= 0 && !read_available(client_fd_)) {
            read_what_is_left(client_fd_);
            close_client();
        }
        int knocking = accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (knocking < 0) return;  // nobody (more), or a client that gave up at once
        if (client_fd_ >= 0) {
            ::close(knocking);
            ++refused_;
            continue;
        }
        // Each byte of the machine goes out as it leaves the UART: without this the next one
        // waits for the PC's delayed acknowledgement of the last.
        int on = 1;
        setsockopt(knocking, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        client_fd_ = knocking;
        new_pc();
    }
}

void SerialEndpoint::new_pc() {
    taken_under_pressure_ = 0;
    pressing_ = false;
}

bool SerialEndpoint::read_up_to(int fd, std::size_t up_to, bool keep_newest, bool& more_waiting) {
    char chunk[read_chunk];
    more_waiting = false;
    while (up_to > 0) {
        ssize_t got = ::read(fd, chunk, std::min(sizeof chunk, up_to));
        if (got > 0) {
            // The real line carries 7 data bits; a PC on an 8-bit pty or socket may send 8.
            for (ssize_t i = 0; i < got; ++i)
                received_.push_back(static_cast<char>(chunk[i] & seven_bits));
            keep_within_backlog(keep_newest);
            up_to -= static_cast<std::size_t>(got);
            continue;
        }
        // A TCP client that closed; a tty set to VMIN 0 with nothing waiting.
        if (got == 0) return kind_ != Kind::tcp;
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK;
    }
    more_waiting = true;
    return true;
}

void SerialEndpoint::keep_within_backlog(bool keep_newest) {
    if (received_.size() <= backlog_limit) return;
    const std::size_t over = received_.size() - backlog_limit;
    lost_from_pc_ += over;
    if (keep_newest)
        received_.erase(0, over);
    else
        received_.resize(backlog_limit);
}

bool SerialEndpoint::read_available(int fd) {
    const bool overrun = taken_under_pressure_ >= backlog_limit;
    const std::size_t room = backlog_limit - std::min(received_.size(), backlog_limit);
    bool more_waiting = false;
    if (!read_up_to(fd, overrun ? overrun_read : room, overrun, more_waiting)) return false;
    pressing_ = more_waiting;
    if (!pressing_) taken_under_pressure_ = 0;  // the PC has paused: the line has caught up
    return true;
}

void SerialEndpoint::read_what_is_left(int fd) {
    bool more_waiting = true;
    // A pty holds some kilobytes at most; a socket's end of stream comes after its last byte.
    for (int chunks = 0; more_waiting && chunks < 64; ++chunks)
        if (!read_up_to(fd, overrun_read, false, more_waiting)) break;
    taken_under_pressure_ = 0;
    pressing_ = false;
}

std::string SerialEndpoint::take_received(std::size_t at_most) {
    std::string taken = received_.substr(0, at_most);
    received_.erase(0, taken.size());
    if (pressing_) taken_under_pressure_ += taken.size();
    return taken;
}

void SerialEndpoint::send(std::uint8_t byte) {
    const int fd = data_fd();
    if (!connected() || fd < 0) {
        ++dropped_;
        return;
    }
    const char out = static_cast<char>(byte);
    ssize_t put = kind_ == Kind::tcp ? ::send(fd, &out, 1, MSG_NOSIGNAL | MSG_DONTWAIT)
                                     : ::write(fd, &out, 1);
    if (put == 1) return;
    ++dropped_;  // a PC that does not read, or has just gone: the byte is lost on the line
    if (put < 0 && is_gone(errno)) {
        if (kind_ == Kind::tcp) close_client();
        if (kind_ == Kind::pty) pty_hung_up();
    }
}

void SerialEndpoint::close_client() {
    if (client_fd_ >= 0) ::close(client_fd_);
    client_fd_ = -1;
}

}  // namespace app
