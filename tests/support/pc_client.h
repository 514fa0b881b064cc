// The PC end of the serial line, as a PC program opens it: the pseudo-terminal's slave raw at
// 8N1, or a TCP connection to the machine on loopback. Both non-blocking; -1 on failure.
#pragma once

#include <string>

int open_pty_as_pc(const std::string& slave_path);
int connect_loopback_as_pc(int port);
