/*
 * Helpers for deciding where a server listens, which host a request names and whether it carries
 * the right token. A listen address is split into host and port, and the host can then be tested
 * for loopback or turned into one that other machines can reach. For a request, host_name_of
 * reduces a host header to a bare lower-case name, while token_of picks out the token presented,
 * for same_token to compare with one from make_token. The functions share no state, and failure
 * shows as nullopt or an empty string.
 */
#include "host/serve/server_access.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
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
        // The last colon is the separator, so everything before it is host, other colons included.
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
    // from_chars stops at the first character that is no digit, so "80x" parses as 80 but leaves
    // `end` short of the text's end and is refused.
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

// Returns the name without port or brackets, so "LocalHost:8741" gives "localhost" and "[::1]:80"
// gives "::1". An IPv6 address without brackets is refused, since its first colon is taken for the
// port's.
std::optional<std::string> host_name_of(std::string_view header) {
    std::string_view name = header;
    std::string_view port;
    if (header.starts_with("[")) {
        const auto close = header.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        name = header.substr(1, close - 1);
        const std::string_view rest = header.substr(close + 1);
        if (!rest.empty() && !rest.starts_with(":")) return std::nullopt;
        if (!rest.empty()) port = rest.substr(1);
        in6_addr v6{};
        if (inet_pton(AF_INET6, std::string(name).c_str(), &v6) != 1) return std::nullopt;
    } else {
        if (const auto colon = header.find(':'); colon != std::string_view::npos) {
            name = header.substr(0, colon);
            port = header.substr(colon + 1);
            if (port.empty()) return std::nullopt;
        }
        // A name's letters, digits, hyphens and dots (an IPv4 address among them): nothing
        // else, so that "127.0.0.1:80@evil.example" or a name with a path is no host.
        const bool plain = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.';
        });
        if (!plain) return std::nullopt;
    }
    if (port.size() > 5 ||
        !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // "localhost." is the same name as "localhost".
    if (lower.size() > 1 && lower.ends_with(".")) lower.pop_back();
    return lower;
}

// Replaces a wildcard address with the first suitable one of an interface that is up and not
// loopback, in the same family. Failing that it gives the machine's name, then the wildcard
// itself.
std::string reachable_host(const std::string& host) {
    const bool any4 = host == "0.0.0.0";
    const bool any6 = host == "::" || host == "0:0:0:0:0:0:0:0";
    if (!any4 && !any6) return host;
    std::string found;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) == 0) {
        for (ifaddrs* at = list; at && found.empty(); at = at->ifa_next) {
            if (!at->ifa_addr || !(at->ifa_flags & IFF_UP) || (at->ifa_flags & IFF_LOOPBACK))
                continue;
            char text[INET6_ADDRSTRLEN] = "";
            if (any4 && at->ifa_addr->sa_family == AF_INET) {
                inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(at->ifa_addr)->sin_addr, text,
                          sizeof text);
            } else if (any6 && at->ifa_addr->sa_family == AF_INET6) {
                const in6_addr& v6 = reinterpret_cast<sockaddr_in6*>(at->ifa_addr)->sin6_addr;
                // A link-local address needs its interface named: not one to give out.
                if (!IN6_IS_ADDR_LINKLOCAL(&v6)) inet_ntop(AF_INET6, &v6, text, sizeof text);
            }
            // `text` is still empty when the family did not match or the address was link-local,
            // so the loop goes on to the next entry.
            found = text;
        }
        freeifaddrs(list);
    }
    if (!found.empty()) return found;
    char name[256] = "";
    // The buffer starts zeroed and its last byte is withheld from the call, so even a cut name
    // stays terminated.
    if (gethostname(name, sizeof name - 1) == 0 && name[0]) return name;
    return host;
}

// Gives 64 hex digits from 32 random bytes, or an empty string when getrandom fails; same_token
// matches nothing against an empty token.
std::string make_token() {
    unsigned char bytes[32];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        // getrandom may return fewer bytes than asked for, so the loop continues from where it
        // stopped.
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

// Differences are gathered over the whole length instead of returning at the first, so the time
// taken does not tell how many leading characters matched.
bool same_token(std::string_view given, std::string_view token) {
    if (token.empty() || given.size() != token.size()) return false;
    unsigned char differ = 0;
    for (std::size_t i = 0; i < token.size(); ++i)
        differ |= static_cast<unsigned char>(given[i] ^ token[i]);
    return differ == 0;
}

// The Authorization header goes before the cookie, and the cookie before the query. The first one
// present wins even if its value is empty or wrong; the later ones are not tried.
std::string token_of(std::string_view authorization, std::string_view cookie,
                     std::string_view query_token) {
    constexpr std::string_view bearer = "Bearer ";
    if (authorization.starts_with(bearer)) return std::string(authorization.substr(bearer.size()));
    constexpr std::string_view name = "seedhost_token=";
    for (std::size_t at = 0; at < cookie.size();) {
        while (at < cookie.size() && (cookie[at] == ' ' || cookie[at] == ';')) ++at;
        // With no further ';' find gives npos, which min turns into the cookie's end. In "a=1;
        // seedhost_token=ff" the first pair ends at 3, the separators are skipped to 5, and the
        // second pair yields "ff".
        const auto end = std::min(cookie.find(';', at), cookie.size());
        const std::string_view pair = cookie.substr(at, end - at);
        if (pair.starts_with(name)) return std::string(pair.substr(name.size()));
        at = end;
    }
    return std::string(query_token);
}

}  // namespace host
