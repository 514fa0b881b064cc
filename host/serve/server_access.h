// Who may use the page of `seedhost serve`. On a loopback address only this computer can reach
// it and no token is asked; on any other address every request must carry the token made at
// start (in the address printed then, a cookie the page keeps from it, or an Authorization
// header), since whoever reaches the page works the machines.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace host {

struct ListenAddress {
    std::string host;  // as given: 127.0.0.1, 0.0.0.0, 192.168.1.20, localhost, ::1
    int port = 0;      // 0: any free port
};

// "ADDR:PORT" ("[::1]:PORT" for IPv6); nothing when it is not one, with why in `error`.
std::optional<ListenAddress> parse_listen(std::string_view text, std::string& error);
// 127.0.0.0/8, ::1 and localhost: reachable from this computer alone.
bool is_loopback(const std::string& host);
// The host a Host header names, in lower case and without its port; nothing when the header
// is not a host name with an optional port (user information, a path, blanks, a bad port).
std::optional<std::string> host_name_of(std::string_view header);
// The host a browser on another computer opens for a page listening on `host`: for an address
// of every interface (0.0.0.0, ::) this computer's own address on its network (else its name).
std::string reachable_host(const std::string& host);
// 32 bytes from the system's random source, as hex; empty if the source failed.
std::string make_token();
// Compares in constant time, so the time taken does not tell how much of a guess was right.
bool same_token(std::string_view given, std::string_view token);

// The token a request carries: a "Bearer" Authorization header, the "seedhost_token" cookie,
// or the "token" query parameter (the address printed at start).
std::string token_of(std::string_view authorization, std::string_view cookie,
                     std::string_view query_token);

}  // namespace host
