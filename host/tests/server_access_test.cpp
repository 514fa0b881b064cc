// Who may use the page: the listen address read, loopback told from the rest, the token made
// and found in a request.
#include "host/serve/server_access.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>

namespace host {
namespace {

// A successful parse gives an address that tests true. A failed one gives an empty result and puts
// the reason in `error`.
TEST(ServerAccess, ListenAddressesAreReadOrRefusedWithWhy) {
    struct Case {
        const char* text;
        const char* host;
        int port;
    };
    // Ports 0 and 65535 are the two ends of the accepted range. The brackets that keep an IPv6
    // host's colons apart from the port's are dropped, so "[::1]:8741" gives host "::1".
    for (const Case& c : {Case{"127.0.0.1:8741", "127.0.0.1", 8741},
                          {"0.0.0.0:0", "0.0.0.0", 0},
                          {"localhost:80", "localhost", 80},
                          {"[::1]:8741", "::1", 8741},
                          {"192.168.1.20:65535", "192.168.1.20", 65535}}) {
        std::string error;
        const auto address = parse_listen(c.text, error);
        ASSERT_TRUE(address) << c.text << ": " << error;
        EXPECT_EQ(address->host, c.host);
        EXPECT_EQ(address->port, c.port);
    }
    // 65536 is one past the largest port, and the twenty-digit number overflows even 64 bits, so
    // it must be refused rather than wrapped into range.
    for (const char* bad : {"8741", ":8741", "127.0.0.1:", "127.0.0.1:65536", "127.0.0.1:-1",
                            "127.0.0.1:80x", "[::1]8741", "127.0.0.1:99999999999999999999"}) {
        std::string error;
        EXPECT_FALSE(parse_listen(bad, error)) << bad;
        EXPECT_NE(error.find("--listen"), std::string::npos) << bad << ": " << error;
    }
}

TEST(ServerAccess, LoopbackIsThisComputerAlone) {
    for (const char* host : {"127.0.0.1", "127.0.0.2", "127.255.255.254", "localhost", "::1"})
        EXPECT_TRUE(is_loopback(host)) << host;
    // "127.0.0.1.example.org" begins like a loopback address but is a DNS name that may resolve
    // anywhere, so matching on a prefix would be wrong.
    for (const char* host : {"0.0.0.0", "128.0.0.1", "192.168.1.20", "::", "::ffff:127.0.0.1x",
                             "example.org", "", "127.0.0.1.example.org"})
        EXPECT_FALSE(is_loopback(host)) << host;
}

TEST(ServerAccess, TokensAreLongRandomAndComparedWhole) {
    std::set<std::string> made;
    for (int i = 0; i < 20; ++i) {
        const std::string token = make_token();
        // 64 lowercase hex digits spell 32 bytes.
        EXPECT_EQ(token.size(), 64u);
        EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
        made.insert(token);
    }
    // The set drops duplicates, so a size of 20 means that no two tokens were equal.
    EXPECT_EQ(made.size(), 20u);
    const std::string token = *made.begin();
    EXPECT_TRUE(same_token(token, token));
    EXPECT_FALSE(same_token(token.substr(0, 63), token));
    EXPECT_FALSE(same_token(token + "0", token));
    EXPECT_FALSE(same_token("", token));
    EXPECT_FALSE(same_token("", "")) << "no token is never a match";
    std::string last_wrong = token;
    // The replacement differs from the old digit in each case: '0' becomes '1', anything else '0'.
    // A comparison that skipped the last character would pass here.
    last_wrong.back() = last_wrong.back() == '0' ? '1' : '0';
    EXPECT_FALSE(same_token(last_wrong, token));
}

TEST(ServerAccess, TheTokenIsFoundInTheHeaderTheCookieOrTheAddress) {
    // All three places hold a token here, and the header wins; the cookie comes next, then the
    // address.
    EXPECT_EQ(token_of("Bearer abc", "seedhost_token=zzz", "qqq"), "abc");
    EXPECT_EQ(token_of("", "a=1; seedhost_token=zzz; b=2", "qqq"), "zzz");
    // The cookie's name must match whole: this one merely ends in `seedhost_token`, so the search
    // falls through to the address.
    EXPECT_EQ(token_of("", "other_seedhost_token=zzz", "qqq"), "qqq");
    EXPECT_EQ(token_of("Basic abc", "", "qqq"), "qqq");
    EXPECT_EQ(token_of("", "", ""), "");
}

TEST(ServerAccess, AHostHeaderIsOneHostNameWithAnOptionalPort) {
    // A name comes back in lower case, without port, brackets or trailing dot; `nullopt` means the
    // whole header is refused, not trimmed to its valid start.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"127.0.0.1:8741", "127.0.0.1"},
        {"LOCALHOST:8741", "localhost"},
        {"LocalHost.", "localhost"},
        {"[::1]:8741", "::1"},
        {"[::1]", "::1"},
        {"lab-pc.example", "lab-pc.example"},
        {"127.0.0.1:8741@evil.example", std::nullopt},
        {"user@127.0.0.1", std::nullopt},
        {"127.0.0.1:8741/x", std::nullopt},
        {"127.0.0.1:", std::nullopt},
        {"127.0.0.1:port", std::nullopt},
        {"127.0.0.1:123456", std::nullopt},
        {"127.0.0.1 evil", std::nullopt},
        {"[::1", std::nullopt},
        {"[::1]x", std::nullopt},
        {"[evil]:80", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [header, name] : cases) EXPECT_EQ(host_name_of(header), name) << header;
}

TEST(ServerAccess, AnAddressOfEveryInterfaceIsPrintedAsOneAnotherComputerCanOpen) {
    EXPECT_EQ(reachable_host("127.0.0.1"), "127.0.0.1");
    EXPECT_EQ(reachable_host("192.168.1.20"), "192.168.1.20");
    // These wildcards can be listened on but name no particular computer. The replacement depends
    // on the machine running the test, so only its being present and different is checked.
    for (const char* any : {"0.0.0.0", "::"}) {
        const std::string shown = reachable_host(any);
        EXPECT_FALSE(shown.empty());
        EXPECT_NE(shown, any);
    }
}

}  // namespace
}  // namespace host
