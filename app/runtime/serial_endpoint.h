// The PC end of the machine's serial line, on the host: a pseudo-terminal (the default), a
// real serial device at 9600 7O1, or TCP on 127.0.0.1 with one client at a time. Everything
// is non-blocking: the driver loop waits on poll_fd() in its ppoll with the slice deadline
// and calls service() every turn. While no PC holds the line, what the machine sends is
// dropped. What the PC sends is read no faster than the machine takes it (a bounded backlog),
// so a PC that floods the line costs neither memory nor the panel's time.
#pragma once

#include <cstddef>
#include <cstdint>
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

    // The descriptor to wait on for input, or -1 when there is nothing to wait for (a pty
    // nobody holds: it would report its hang-up at once); look again next slice.
    int poll_fd() const;
    // Notices a PC coming and going and reads what it has sent. Never blocks.
    void service();
    // Bytes from the PC since the last call, in order, 7 bits each as the line carries them;
    // at most `at_most`, the rest kept for the next call.
    std::string take_received(std::size_t at_most = std::numeric_limits<std::size_t>::max());
    // One byte from the machine: written if a PC holds the line, else dropped.
    void send(std::uint8_t byte);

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
    // PC's system holds back what the PC sends. A PC that stays that far ahead of the line for
    // a whole backlog more sends faster than any line carries: from then on, until it pauses,
    // up to `overrun_read` bytes a service are read and lost, as on a line that overruns, so
    // that what it stacked up in its own system does not keep the line for hours. What a PC
    // sent before it went is delivered as far as the backlog holds. Lost bytes are counted.
    // (An overrunning PC's latest bytes are kept, so its next message after a pause is heard.)
    static constexpr std::size_t backlog_limit = 1024;
    static constexpr std::size_t overrun_read = 4096;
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
    // Reads what waits on fd as far as the backlog has room (more, to be lost, once the PC
    // overruns the line); false when the other end has gone.
    bool read_available(int fd);
    // Reads at most `up_to` bytes into the backlog; false when the other end has gone.
    bool read_up_to(int fd, std::size_t up_to, bool keep_newest, bool& more_waiting);
    // A backlog over its limit loses its newest bytes (what a PC sent before it went is
    // delivered from its start) or, once the PC overruns the line, its oldest (its latest
    // message still gets through).
    void keep_within_backlog(bool keep_newest);
    // What a PC that has gone left on the line: read all, kept as far as the backlog holds.
    void read_what_is_left(int fd);
    // A new PC holds the line: it starts with no pressure on it.
    void new_pc();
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
    std::size_t dropped_ = 0;
    std::size_t lost_from_pc_ = 0;
    // Bytes the machine took while the PC kept the backlog full; a pause of the PC ends it.
    std::size_t taken_under_pressure_ = 0;
    bool pressing_ = false;
    std::size_t refused_ = 0;
    std::string failure_;
    std::string warning_;
};

}  // namespace app
