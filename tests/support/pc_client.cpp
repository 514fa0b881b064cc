/*
 * Opens one of two lines to the machine and returns a non-blocking descriptor, so a read with
 * nothing waiting returns at once; the caller closes it.
 */
#include "support/pc_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cstdint>

int open_pty_as_pc(const std::string& slave_path) {
    int fd = ::open(slave_path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return fd;
    termios line{};
    tcgetattr(fd, &line);
    cfmakeraw(&line);  // 8 data bits, no parity, nothing translated
    line.c_cflag |= CLOCAL | CREAD;
    line.c_cflag &= ~(CSTOPB | CRTSCTS);
    // No minimum count and no timer: a read takes whatever has arrived.
    line.c_cc[VMIN] = 0;
    line.c_cc[VTIME] = 0;
    tcsetattr(fd, TCSANOW, &line);
    return fd;
}

int connect_loopback_as_pc(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return fd;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    // A loopback connect completes in the kernel's backlog before the endpoint accepts it.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    // Set only after the connect: on a non-blocking socket connect may return early with
    // EINPROGRESS, which the check above would take for a failure.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}
