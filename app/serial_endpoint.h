// The PC end of the machine's serial line, on the host: a pseudo-terminal (the default), a
// real serial device at 9600 7O1, or TCP on 127.0.0.1 with one client at a time. Everything
// is non-blocking: the driver loop waits on poll_fd() in its ppoll with the slice deadline
// and calls service() every turn. While no PC holds the line, what the machine sends is
// dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace app {

class SerialEndpoint {
  public:
    enum class Kind { pty, tty, tcp };

    // spec: "" for a pseudo-terminal, "/dev/ttyX" for a real line, "tcp:PORT" or
    // "tcp:HOST:PORT" (numeric IPv4) to listen on; port 0 takes a free one. Null with the
    // reason in error when the line cannot be opened.
    static std::unique_ptr<SerialEndpoint> open(std::string_view spec, std::string& error);
    ~SerialEndpoint();
    SerialEndpoint(const SerialEndpoint&) = delete;
    SerialEndpoint& operator=(const SerialEndpoint&) = delete;

    // The descriptor to wait on for input, or -1 when there is nothing to wait for (a pty
    // nobody holds: it would report its hang-up at once); look again next slice.
    int poll_fd() const;
    // Notices a PC coming and going and reads what it has sent. Never blocks.
    void service();
    // Bytes from the PC since the last call, in order, 7 bits each as the line carries them.
    std::string take_received();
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
    // Reads what waits on fd; false when the other end has gone.
    bool read_available(int fd);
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
    std::string failure_;
};

}  // namespace app
