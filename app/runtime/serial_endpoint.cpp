#include "app/runtime/serial_endpoint.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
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
// What a PC that has gone may have left in the system: a pty holds some kilobytes; of a socket
// what its receive queue holds (the rest goes with the connection).
constexpr int most_chunks_left = 256;
// The accepted socket's receive window: small, so that a PC that floods the line is held back
// by its own system instead of filling this one's.
constexpr int tcp_window = 4096;
// A PC that has gone, as poll tells it even of a descriptor that is not read.
constexpr short hang_up_events = POLLHUP | POLLERR | POLLRDHUP;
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

// The system's question for the TCP socket from `source` to `destination`.
struct socket_query {
    nlmsghdr header;
    inet_diag_req_v2 request;
};

socket_query query_for(const sockaddr_in& source, const sockaddr_in& destination) {
    socket_query ask{};
    ask.header.nlmsg_len = sizeof ask;
    ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    ask.header.nlmsg_flags = NLM_F_REQUEST;
    ask.request.sdiag_family = AF_INET;
    ask.request.sdiag_protocol = IPPROTO_TCP;
    ask.request.idiag_states = ~0u;
    ask.request.id.idiag_sport = source.sin_port;
    ask.request.id.idiag_dport = destination.sin_port;
    ask.request.id.idiag_src[0] = source.sin_addr.s_addr;
    ask.request.id.idiag_dst[0] = destination.sin_addr.s_addr;
    ask.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    ask.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    return ask;
}

// Whether the PC's own end of the TCP connection fd has been closed, as the system that holds
// it says: true only when that end lives on this host and is no longer open. A PC that closes
// while its system still holds bytes that this end has not read sends its end of stream only
// behind them, so the closing cannot be seen on fd without reading all it left.
bool pc_end_closed(int fd) {
    sockaddr_in mine{}, theirs{};
    socklen_t size = sizeof mine;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&mine), &size) != 0) return false;
    size = sizeof theirs;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&theirs), &size) != 0) return false;
    const int diag = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (diag < 0) return false;
    // The PC's socket: its own address is this end's peer.
    const socket_query ask = query_for(theirs, mine);
    bool closed = false;
    alignas(nlmsghdr) char answer[1024];
    if (::send(diag, &ask, sizeof ask, 0) == static_cast<ssize_t>(sizeof ask)) {
        // The system answers within the send; never wait for it.
        const ssize_t got = ::recv(diag, answer, sizeof answer, MSG_DONTWAIT);
        const auto* header = reinterpret_cast<const nlmsghdr*>(answer);
        if (got >= static_cast<ssize_t>(NLMSG_LENGTH(sizeof(inet_diag_msg))) &&
            header->nlmsg_type == SOCK_DIAG_BY_FAMILY) {
            const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
            closed = found->idiag_state != TCP_ESTABLISHED;
        }
    }
    ::close(diag);
    return closed;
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
    // Taken over by every client.
    int window = tcp_window;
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

bool SerialEndpoint::backlog_full() const {
    return received_.size() >= backlog_limit;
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

short SerialEndpoint::poll_events() const {
    const bool from_a_pc = data_fd() >= 0;
    // A full backlog waits for the machine; what the PC sends meanwhile waits in its system.
    // POLLHUP and POLLERR are reported unasked; a TCP peer's end of stream is not.
    const short hang_up = kind_ == Kind::tcp && from_a_pc ? POLLRDHUP : 0;
    if (from_a_pc && backlog_full()) return hang_up;
    return static_cast<short>(POLLIN | hang_up);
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
    flush();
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
        if (!pc_holds_pty_) note_new_pc();
        read_what_is_left(fd_);
        if (pc_holds_pty_) pty_hung_up();
        return;
    }
    if (!pc_holds_pty_) pty_connected();
    if (!read_available(fd_)) pty_hung_up();
}

void SerialEndpoint::note_new_pc() {
    if (new_pc_at_.empty() || new_pc_at_.back() != kept_total_) new_pc_at_.push_back(kept_total_);
}

void SerialEndpoint::pty_connected() {
    note_new_pc();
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
        // A PC that went while it held the backlog full may not have said so yet.
        if (client_fd_ >= 0 && backlog_full() && pc_end_closed(client_fd_)) {
            read_what_is_left(client_fd_);
            close_client();
        }
        if (client_fd_ >= 0) {
            ::close(knocking);
            ++refused_;
            continue;
        }
        // What the machine sends goes out at once: without this its next bytes wait for the
        // PC's delayed acknowledgement of the last.
        int on = 1;
        setsockopt(knocking, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        note_new_pc();
        client_fd_ = knocking;
    }
}

bool SerialEndpoint::read_up_to(int fd, std::size_t up_to, bool& more_waiting) {
    char chunk[read_chunk];
    more_waiting = false;
    while (up_to > 0) {
        ssize_t got = ::read(fd, chunk, std::min(sizeof chunk, up_to));
        if (got > 0) {
            keep(chunk, static_cast<std::size_t>(got));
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

void SerialEndpoint::keep(const char* bytes, std::size_t count) {
    const std::size_t room = backlog_limit - std::min(received_.size(), backlog_limit);
    const std::size_t kept = std::min(room, count);
    // The real line carries 7 data bits; a PC on an 8-bit pty or socket may send 8.
    for (std::size_t i = 0; i < kept; ++i)
        received_.push_back(static_cast<char>(bytes[i] & seven_bits));
    kept_total_ += kept;
    lost_from_pc_ += count - kept;
}

bool SerialEndpoint::read_available(int fd) {
    if (backlog_full()) {
        // Nothing is read, but a PC that has hung up makes way at once.
        pollfd line{fd, poll_events(), 0};
        return ::poll(&line, 1, 0) <= 0 || !(line.revents & hang_up_events);
    }
    bool more_waiting = false;
    return read_up_to(fd, backlog_limit - received_.size(), more_waiting);
}

void SerialEndpoint::read_what_is_left(int fd) {
    bool more_waiting = true;
    for (int chunks = 0; more_waiting && chunks < most_chunks_left; ++chunks)
        if (!read_up_to(fd, read_chunk, more_waiting)) break;
}

std::string SerialEndpoint::take_received(std::size_t at_most) {
    // A new PC not asked for before its first bytes is passed over with them.
    if (!received_.empty() && at_most > 0 && !new_pc_at_.empty() &&
        new_pc_at_.front() <= taken_total_)
        new_pc_at_.pop_front();
    if (!new_pc_at_.empty() && new_pc_at_.front() > taken_total_)
        at_most = std::min(at_most, new_pc_at_.front() - taken_total_);
    std::string taken = received_.substr(0, at_most);
    received_.erase(0, taken.size());
    taken_total_ += taken.size();
    return taken;
}

bool SerialEndpoint::take_new_pc() {
    if (new_pc_at_.empty() || new_pc_at_.front() > taken_total_) return false;
    new_pc_at_.pop_front();
    return true;
}

void SerialEndpoint::send(std::uint8_t byte) {
    if (!connected() || data_fd() < 0) {
        ++dropped_;
        return;
    }
    to_pc_.push_back(static_cast<char>(byte));
}

void SerialEndpoint::flush() {
    if (to_pc_.empty()) return;
    const int fd = data_fd();
    ssize_t put = -1;
    int error = 0;
    if (connected() && fd >= 0) {
        do {
            put = kind_ == Kind::tcp
                      ? ::send(fd, to_pc_.data(), to_pc_.size(), MSG_NOSIGNAL | MSG_DONTWAIT)
                      : ::write(fd, to_pc_.data(), to_pc_.size());
        } while (put < 0 && errno == EINTR);
        error = put < 0 ? errno : 0;
    }
    // What a PC does not take (it does not read, or has just gone) is lost on the line.
    dropped_ += to_pc_.size() - static_cast<std::size_t>(std::max<ssize_t>(put, 0));
    to_pc_.clear();
    if (put < 0 && is_gone(error)) {
        if (kind_ == Kind::tcp) close_client();
        if (kind_ == Kind::pty) pty_hung_up();
    }
}

void SerialEndpoint::close_client() {
    if (client_fd_ >= 0) ::close(client_fd_);
    client_fd_ = -1;
}

}  // namespace app
