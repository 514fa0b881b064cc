#include "host/serve/server_access.h"

#include <arpa/inet.h>
#include <sys/random.h>

#include <charconv>

namespace host {

std::optional<ListenAddress> parse_listen(std::string_view text, std::string& error) {
    ListenAddress address;
    std::string_view port;
    if (text.starts_with("[")) {
        const auto close = text.find("]:");
        if (close == std::string_view::npos) {
            error = "--listen takes [ADDR]:PORT for an IPv6 address, as [::1]:8741";
            return std::nullopt;
        }
        address.host = std::string(text.substr(1, close - 1));
        port = text.substr(close + 2);
    } else {
        const auto colon = text.rfind(':');
        if (colon == std::string_view::npos || colon == 0) {
            error = "--listen takes ADDR:PORT, as 127.0.0.1:8741";
            return std::nullopt;
        }
        address.host = std::string(text.substr(0, colon));
        port = text.substr(colon + 1);
    }
    const auto [end, failed] =
        std::from_chars(port.data(), port.data() + port.size(), address.port);
    if (port.empty() || failed != std::errc() || end != port.data() + port.size() ||
        address.port < 0 || address.port > 65535) {
        error = "--listen: the port \"" + std::string(port.substr(0, 20)) + "\" is not 0 to 65535";
        return std::nullopt;
    }
    return address;
}

bool is_loopback(const std::string& host) {
    if (host == "localhost") return true;
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
    return false;
}

std::string make_token() {
    unsigned char bytes[32];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n <= 0) return "";
        got += static_cast<std::size_t>(n);
    }
    static const char digits[] = "0123456789abcdef";
    std::string token;
    for (unsigned char byte : bytes) {
        token += digits[byte >> 4];
        token += digits[byte & 15];
    }
    return token;
}

bool same_token(std::string_view given, std::string_view token) {
    if (token.empty() || given.size() != token.size()) return false;
    unsigned char differ = 0;
    for (std::size_t i = 0; i < token.size(); ++i)
        differ |= static_cast<unsigned char>(given[i] ^ token[i]);
    return differ == 0;
}

std::string token_of(std::string_view authorization, std::string_view cookie,
                     std::string_view query_token) {
    constexpr std::string_view bearer = "Bearer ";
    if (authorization.starts_with(bearer)) return std::string(authorization.substr(bearer.size()));
    constexpr std::string_view name = "seedhost_token=";
    for (std::size_t at = 0; at < cookie.size();) {
        while (at < cookie.size() && (cookie[at] == ' ' || cookie[at] == ';')) ++at;
        const auto end = std::min(cookie.find(';', at), cookie.size());
        const std::string_view pair = cookie.substr(at, end - at);
        if (pair.starts_with(name)) return std::string(pair.substr(name.size()));
        at = end;
    }
    return std::string(query_token);
}

}  // namespace host
