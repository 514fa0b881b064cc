// The PC end of the machine's serial line, on the host: a pseudo-terminal (the default), a
// real serial device at 9600 7O1, or TCP on 127.0.0.1 with one client at a time. Everything
// is non-blocking: the driver loop waits on poll_fd() in its ppoll with the slice deadline
// and calls service() every turn. While no PC holds the line, what the machine sends is
// dropped. What the PC sends is read no faster than the machine takes it (a bounded backlog,
// the rest held back in the PC's own system), so a PC that floods the line costs neither
// memory nor the panel's time, and loses nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <string>
#include <string_view>

namespace app {

class SerialEndpoint {
  public:
    enum class Kind { pty, tty, tcp };

    // line_name: "" for a pseudo-terminal, "/dev/ttyX" for a real line, "tcp:PORT" or
    // "tcp:HOST:PORT" (numeric IPv4) to listen on; port 0 takes a free one. Null with the
    // reason in error when the line cannot be opened.
    static std::unique_ptr<SerialEndpoint> open(std::string_view line_name, std::string& error);
    ~SerialEndpoint();
    SerialEndpoint(const SerialEndpoint&) = delete;
    SerialEndpoint& operator=(const SerialEndpoint&) = delete;

    // The descriptor to wait on, with the events to wait for, or -1 when there is nothing to
    // wait for (a pty nobody holds: it would report its hang-up at once); look again next
    // slice. While the backlog is full only the PC's hang-up is waited for.
    int poll_fd() const;
    short poll_events() const;
    // Notices a PC coming and going and reads what it has sent. Never blocks.
    void service();
    // Bytes from the PC since the last call, in order, 7 bits each as the line carries them;
    // `at_most`, the rest kept for the next call. It stops short of the first byte of a
    // PC that took the line after another, so that take_new_pc() can say so before it.
    std::string take_received(std::size_t at_most = std::numeric_limits<std::size_t>::max());
    // True, once, when the next bytes taken are the first of a PC that opened the line after
    // another closed it (or when the first PC comes): what the one before left half sent is no
    // part of them. A real line cannot tell, so never for a tty.
    bool take_new_pc();
    // One byte from the machine: written if a PC holds the line, else dropped. The bytes of
    // one turn go out together, in one write, at the next service() or flush().
    void send(std::uint8_t byte);
    void flush();

    Kind kind() const { return kind_; }
    bool connected() const;
    // Where a PC finds the line: the pty's slave path, the device, or "tcp:127.0.0.1:PORT".
    std::string describe() const;
    // The pty's slave path (empty for the other kinds).
    const std::string& slave_path() const { return slave_path_; }
    // The port listened on (0 for the other kinds).
    int tcp_port() const { return tcp_port_; }
    // Bytes the machine sent that no PC took.
    std::size_t dropped() const { return dropped_; }
    // Bytes from the PC held for the machine at most: a little over a second of the line,
    // which carries 960 characters a second. While it is full the line is not read, so the
    // PC's system holds back what the PC sends, however fast it writes: nothing a PC sends
    // while it holds the line is lost. A PC that hangs up is noticed at once, full or not;
    // what it sent before it went is delivered as far as the backlog holds, and only what lay
    // beyond that, still unread in its system, is lost (and counted).
    static constexpr std::size_t backlog_limit = 1024;
    std::size_t lost_from_pc() const { return lost_from_pc_; }
    // Bytes from the PC waiting for the machine to take them.
    std::size_t backlog() const { return received_.size(); }
    // TCP clients turned away while another PC held the line.
    std::size_t refused() const { return refused_; }
    // Set when the line can be reached from other computers (TCP on an address that is not a
    // loopback one): the user should know.
    const std::string& warning() const { return warning_; }
    // Set when a real line has failed (device gone); nothing is read or written after it.
    const std::string& failure() const { return failure_; }

  private:
    explicit SerialEndpoint(Kind kind) : kind_(kind) {}
    bool open_pty(std::string& error);
    bool open_tty(const std::string& path, std::string& error);
    bool open_tcp(std::string_view where, std::string& error);

    void service_pty();
    void service_tty();
    void service_tcp();
    // Reads what waits on fd as far as the backlog has room; false when the other end has
    // gone. A full backlog reads nothing and only looks whether the PC has hung up.
    bool read_available(int fd);
    // Reads at most `up_to` bytes into the backlog; false when the other end has gone.
    bool read_up_to(int fd, std::size_t up_to, bool& more_waiting);
    // Bytes read: into the backlog as far as it has room; the rest (only ever read from a PC
    // that has gone) is lost.
    void keep(const char* bytes, std::size_t count);
    bool backlog_full() const;
    // What a PC that has gone left on the line: read all, kept as far as the backlog holds.
    void read_what_is_left(int fd);
    // A PC takes the line: its bytes begin behind those kept so far.
    void note_new_pc();
    void pty_connected();
    void pty_hung_up();
    void flush_pty_toward_pc();
    void close_client();
    int data_fd() const;

    Kind kind_;
    int fd_ = -1;         // pty master, tty, or the listening socket
    int client_fd_ = -1;  // the TCP client
    bool pc_holds_pty_ = false;
    std::string slave_path_;
    std::string device_path_;
    std::string tcp_host_;
    int tcp_port_ = 0;
    std::string received_;
    // Bytes ever kept in and taken from received_, and where (in kept bytes) each PC that took
    // the line since began.
    std::size_t kept_total_ = 0;
    std::size_t taken_total_ = 0;
    std::deque<std::size_t> new_pc_at_;
    std::size_t dropped_ = 0;
    std::size_t lost_from_pc_ = 0;
    // The machine's bytes of this turn, not yet written.
    std::string to_pc_;
    std::size_t refused_ = 0;
    std::string failure_;
    std::string warning_;
};

}  // namespace app
