#include "app/serial_endpoint.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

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
constexpr std::size_t read_chunk = 256;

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

std::unique_ptr<SerialEndpoint> SerialEndpoint::open(std::string_view spec, std::string& error) {
    std::unique_ptr<SerialEndpoint> endpoint;
    bool ok = false;
    if (spec.empty()) {
        endpoint.reset(new SerialEndpoint(Kind::pty));
        ok = endpoint->open_pty(error);
    } else if (spec.substr(0, tcp_prefix.size()) == tcp_prefix) {
        endpoint.reset(new SerialEndpoint(Kind::tcp));
        ok = endpoint->open_tcp(spec.substr(tcp_prefix.size()), error);
    } else {
        endpoint.reset(new SerialEndpoint(Kind::tty));
        ok = endpoint->open_tty(std::string(spec), error);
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
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd_, 1) != 0) {
        error = system_error("cannot listen on " + tcp_host_ + ":" + std::string(port_text));
        return false;
    }
    socklen_t length = sizeof address;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    tcp_port_ = ntohs(address.sin_port);
    return true;
}

int SerialEndpoint::data_fd() const {
    return kind_ == Kind::tcp ? client_fd_ : fd_;
}

int SerialEndpoint::poll_fd() const {
    if (!failure_.empty()) return -1;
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
    if (!pc_holds_pty_) {
        if (nobody) return;
        pty_connected();
    }
    // What a PC sent just before it closed is still read, then the hang-up is taken.
    const bool still_there = read_available(fd_);
    if (nobody || !still_there) pty_hung_up();
}

void SerialEndpoint::pty_connected() {
    pc_holds_pty_ = true;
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
    if (client_fd_ < 0) {
        client_fd_ = accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (client_fd_ < 0) return;  // nobody yet (or a client that gave up at once)
    }
    if (!read_available(client_fd_)) close_client();
}

bool SerialEndpoint::read_available(int fd) {
    char chunk[read_chunk];
    for (;;) {
        ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got > 0) {
            // The real line carries 7 data bits; a PC on an 8-bit pty or socket may send 8.
            for (ssize_t i = 0; i < got; ++i)
                received_.push_back(static_cast<char>(chunk[i] & seven_bits));
            continue;
        }
        // A TCP client that closed; a tty set to VMIN 0 with nothing waiting.
        if (got == 0) return kind_ != Kind::tcp;
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK;
    }
}

std::string SerialEndpoint::take_received() {
    return std::exchange(received_, {});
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
