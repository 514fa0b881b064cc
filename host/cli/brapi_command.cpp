// seedhost brapi push: the ledger's packets to a lab's BrAPI server. Each packet becomes a seed
// lot of the server's, then a transaction from its source lot into it, named by the DbIds the
// server gave. The ledger keeps those DbIds as the server answers, so that no packet is ever
// posted twice and a push cut short goes on where it stopped.
#include <httplib.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>

#include "host/cli/connection.h"
#include "host/cli/export_commands.h"
#include "host/cli/subcommands.h"
#include "host/store/exports.h"
#include "host/store/shown_text.h"

namespace host {

namespace {

using Json = nlohmann::ordered_json;

// How many objects go in one request.
constexpr std::size_t objects_per_post = 100;

// What the command line gives for one push. add_brapi_command binds the options straight into
// these fields, so the object must outlive the parse.
struct PushOptions {
    std::string server;  // the BrAPI base URL, as https://host/brapi/v2
    std::string token_file;
    LedgerSelection selection;
    // Bound to --run and copied into selection.run only when the option was given; otherwise
    // selection keeps its own default.
    std::int64_t run = 0;
    double timeout_s = 30;
};

// A base URL taken apart: the client's scheme://host:port and the path before /seedlots.
struct Server {
    std::string origin, base, name;
};

std::string parse_server(const std::string& url, Server& server) {
    const auto scheme_end = url.find("://");
    const std::string scheme = scheme_end == std::string::npos ? "" : url.substr(0, scheme_end);
    if (scheme != "http" && scheme != "https")
        return "--server \"" + shown_text(url) + "\": a URL as https://HOST/brapi/v2";
    const auto path = url.find('/', scheme_end + 3);
    server.origin = url.substr(0, path);
    server.base = path == std::string::npos ? "" : url.substr(path);
    while (server.base.ends_with('/')) server.base.pop_back();
    if (server.origin.size() <= scheme.size() + 3)
        return "--server \"" + shown_text(url) + "\" names no host";
    // A user in the URL would hide which computer it names.
    if (server.origin.find('@') != std::string::npos)
        return "--server \"" + shown_text(url) +
               "\": a URL without a user, as https://HOST/brapi/v2";
    // The ledger files its DbIds under this name. Since the trailing slashes are gone, ".../v2"
    // and ".../v2/" find the same records; composing the name differently would leave earlier
    // pushes unmatched.
    server.name = server.origin + server.base;
    return "";
}

// The host of scheme://host[:port] as it stands, without its port.
std::string host_of(const std::string& origin) {
    const std::string authority = origin.substr(origin.find("://") + 3);
    // An IPv6 address has colons of its own, so it is cut after its bracket: "[::1]:8080" gives
    // "[::1]", where the cut at the first colon would give "[". With no closing bracket, npos + 1
    // wraps to 0 and the host is empty, which is_loopback does not accept.
    if (authority.starts_with('[')) return authority.substr(0, authority.find(']') + 1);
    return authority.substr(0, authority.find(':'));
}

// Only the whole host counts: "127.0.0.1.example.org" and "localhost.example.org" are names
// of other computers.
bool is_loopback(const std::string& origin) {
    const std::string host = host_of(origin);
    if (host == "localhost" || host == "[::1]") return true;
    unsigned a = 0, b = 0, c = 0, d = 0;
    int used = 0;
    return std::sscanf(host.c_str(), "%3u.%3u.%3u.%3u%n", &a, &b, &c, &d, &used) == 4 &&
           used == static_cast<int>(host.size()) &&
           host.find_first_not_of("0123456789.") == std::string::npos && a == 127 && b < 256 &&
           c < 256 && d < 256;
}

// The token from its file (its first line), never from the command line where others see it.
std::string read_token(const std::string& path, std::string& token) {
    std::ifstream in(path);
    if (!in) return "cannot read the token file " + shown_text(path);
    // An empty file leaves token empty and is refused below. Carriage returns and blanks at the
    // end are cut because the token goes into the Authorization header as it stands.
    std::getline(in, token);
    while (!token.empty() && (token.back() == '\r' || token.back() == ' ')) token.pop_back();
    if (token.empty()) return "the token file " + shown_text(path) + " is empty";
    return "";
}

// What the server said when it refused: its status messages, else the start of its body.
std::string servers_words(const httplib::Result& result) {
    std::string words;
    // With exceptions off, a body that is not JSON gives a discarded value; is_object is false for
    // it, so an HTML error page falls through to the raw body.
    const auto body = nlohmann::json::parse(result->body, nullptr, false);
    if (body.is_object() && body.contains("metadata") && body["metadata"].is_object() &&
        body["metadata"].contains("status") && body["metadata"]["status"].is_array())
        for (const auto& status : body["metadata"]["status"])
            if (status.is_object() && status.contains("message") && status["message"].is_string())
                words += (words.empty() ? "" : "; ") + status["message"].get<std::string>();
    if (words.empty()) words = result->body;
    return shown_text(words, 300);
}

class Client {
  public:
    // The client is given only the origin; post adds the base path to each request. The time limit
    // applies to connecting and to reading separately, not to the request as a whole: 0.1 s
    // becomes 100 ms for each.
    Client(const Server& server, const std::string& token, double timeout_s)
        : server_(server), client_(server.origin), token_(token) {
        client_.set_connection_timeout(std::chrono::milliseconds(std::lround(timeout_s * 1000)));
        client_.set_read_timeout(std::chrono::milliseconds(std::lround(timeout_s * 1000)));
        client_.enable_server_certificate_verification(true);
    }

    // The objects the server stored, as many as were sent and in their order; or why not.
    std::string post(const std::string& endpoint, const Json& body, nlohmann::json& stored,
                     int& code) {
        httplib::Headers headers = {{"Accept", "application/json"}};
        if (!token_.empty()) headers.emplace("Authorization", "Bearer " + token_);
        const std::string path = server_.base + endpoint;
        // Text that is not valid UTF-8 is sent with replacement characters. The default handler
        // would throw a JSON exception, which the catch clauses in push do not take.
        const auto result = client_.Post(
            path, headers, body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
            "application/json");
        // Set ahead of the checks so that each refusal below carries it; only a request without a
        // response changes it. It stays set on success too, so callers look at code only when the
        // returned text is not empty.
        code = exit_code::problem;
        if (!result) {
            code = exit_code::no_connection;
            return "cannot reach " + server_.name + ": " + httplib::to_string(result.error());
        }
        // Only 2xx counts as stored. A redirect is a refusal as well, since the client does not
        // follow redirects unless told to.
        if (result->status < 200 || result->status > 299)
            return server_.name + " refused POST " + endpoint + " (HTTP " +
                   std::to_string(result->status) + "): " + servers_words(result);
        const auto answer = nlohmann::json::parse(result->body, nullptr, false);
        if (!answer.is_object() || !answer.contains("result") || !answer["result"].is_object() ||
            !answer["result"].contains("data") || !answer["result"]["data"].is_array())
            return server_.name + " answered POST " + endpoint + " with no result.data list";
        stored = answer["result"]["data"];
        // push pairs answers with packets by position, stored[i - at] with item i, so the two
        // lists must have the same length.
        if (stored.size() != body.size())
            return server_.name + " stored " + std::to_string(stored.size()) + " of the " +
                   std::to_string(body.size()) + " objects of POST " + endpoint;
        return "";
    }

  private:
    // A reference, not a copy: the Server must outlive the client, as the local one in push does.
    const Server& server_;
    httplib::Client client_;
    std::string token_;
};

// The DbId the server gave an object it stored.
std::string db_id(const nlohmann::json& stored, const char* field) {
    if (!stored.is_object() || !stored.contains(field)) return "";
    const auto& id = stored[field];
    // A numeric id is kept as its digits, 42 as "42". Null or another type gives an empty string,
    // the same as a missing field.
    return id.is_string() ? id.get<std::string>() : id.is_number() ? id.dump() : "";
}

int push(const PushOptions& options) {
    Server server;
    if (auto error = parse_server(options.server, server); !error.empty())
        return fail(exit_code::bad_use, error);
    std::string token;
    if (!options.token_file.empty())
        if (auto error = read_token(options.token_file, token); !error.empty())
            return fail(exit_code::bad_use, error);
    // parse_server has let through only lower-case schemes, so this prefix test catches each plain
    // HTTP URL. Without a token, http is allowed to any host.
    if (!token.empty() && options.server.starts_with("http://") && !is_loopback(server.origin))
        return fail(exit_code::bad_use,
                    "the token would cross the network in the clear: give an "
                    "https:// server");
    const std::string path =
        options.selection.ledger.empty() ? Ledger::default_path() : options.selection.ledger;
    try {
        Ledger ledger(path, LedgerAccess::read);
        PacketFilter filter;
        if (auto error = selection_filter(ledger, options.selection, filter); !error.empty())
            return fail(exit_code::bad_use, error);
        std::vector<LedgerPacket> packets;
        for (LedgerPacket& packet : ledger.packets(filter))
            if (is_counted_packet(packet.record)) packets.push_back(std::move(packet));
        BrapiContext context = brapi_context(ledger, packets);
        for (const BrapiPush& pushed : ledger.brapi_pushes(server.name))
            context.pushed[pushed.packet] = pushed;
        // These point into packets, which must not grow or be reordered from here on.
        std::vector<const LedgerPacket*> new_lots, new_transactions;
        for (const LedgerPacket& packet : packets) {
            const auto pushed = context.pushed.find(packet.id);
            // A packet unknown to this server goes into both lists, one whose seed lot was posted
            // without its transaction only into the second, and a finished one into neither. Thus
            // new_lots is a subset of new_transactions, and an empty second list means there is
            // nothing left to do.
            if (pushed == context.pushed.end()) new_lots.push_back(&packet);
            if (pushed == context.pushed.end() || pushed->second.transaction_db_id.empty())
                new_transactions.push_back(&packet);
        }
        if (new_transactions.empty()) {
            std::cerr << "nothing to post: the " << packets.size() << " packets' seed lots and "
                      << "transactions are on " << server.name << " already\n";
            return exit_code::done;
        }
        // Every transaction needs its source lot's DbId: checked before anything is posted.
        for (const LedgerPacket* packet : new_transactions)
            if (source_lot_db_id(packet->record).empty())
                return fail(exit_code::bad_use,
                            "lot " + shown_text(packet->record.lot) +
                                " has no seedLotDbId column in its plan: a transaction needs "
                                "the DbId the server knows its source lot by");
        Client client(server, token, options.timeout_s);
        std::size_t lots_posted = 0, transactions_posted = 0;
        // Captures the counters by reference, so the message gives their values at the moment of
        // failure.
        auto failed = [&](int code, const std::string& error) {
            return fail(
                code, error + "\nthe ledger keeps what was posted: " + std::to_string(lots_posted) +
                          " seed lots and " + std::to_string(transactions_posted) +
                          " transactions; push again to go on");
        };
        // 250 lots go as 0 to 99, 100 to 199 and 200 to 249; std::min shortens the last request.
        for (std::size_t at = 0; at < new_lots.size(); at += objects_per_post) {
            const std::size_t end = std::min(new_lots.size(), at + objects_per_post);
            Json body = Json::array();
            for (std::size_t i = at; i < end; ++i)
                body.push_back(brapi_seed_lot(*new_lots[i], context));
            nlohmann::json stored;
            int code = 0;
            if (auto error = client.post("/seedlots", body, stored, code); !error.empty())
                return failed(code, error);
            for (std::size_t i = at; i < end; ++i) {
                const std::string id = db_id(stored[i - at], "seedLotDbId");
                if (id.empty())
                    return failed(exit_code::problem,
                                  server.name + " gave the seed lot of " +
                                      shown_text(new_lots[i]->record.packet_id) +
                                      " no seedLotDbId");
                // Recorded before the next request goes out, so a later failure does not lose the
                // DbIds already received.
                ledger.record_seed_lot_pushed(new_lots[i]->id, server.name, id);
                // The transactions below are built from this context, so lots posted just now must
                // be in it beside those loaded from the ledger. The empty last field marks the
                // transaction as still to be posted.
                context.pushed[new_lots[i]->id] = {new_lots[i]->id, id, ""};
                ++lots_posted;
            }
            std::cerr << "posted " << lots_posted << " of " << new_lots.size() << " seed lots\n";
        }
        // Reached only when every new seed lot has its DbId, since each failure above returns. The
        // list also holds packets whose lots went up in an earlier push.
        for (std::size_t at = 0; at < new_transactions.size(); at += objects_per_post) {
            const std::size_t end = std::min(new_transactions.size(), at + objects_per_post);
            Json body = Json::array();
            for (std::size_t i = at; i < end; ++i)
                body.push_back(brapi_transaction(*new_transactions[i], context));
            nlohmann::json stored;
            int code = 0;
            if (auto error = client.post("/seedlots/transactions", body, stored, code);
                !error.empty())
                return failed(code, error);
            for (std::size_t i = at; i < end; ++i) {
                ledger.record_transaction_pushed(new_transactions[i]->id, server.name,
                                                 db_id(stored[i - at], "transactionDbId"));
                ++transactions_posted;
            }
            std::cerr << "posted " << transactions_posted << " of " << new_transactions.size()
                      << " transactions\n";
        }
        // With 10 packets and 4 new transactions, 6 are reported as there already; a packet that
        // had only its seed lot on the server is not among them.
        std::cerr << "posted to " << server.name << ": " << lots_posted << " seed lots, "
                  << transactions_posted << " transactions ("
                  << packets.size() - new_transactions.size() << " packets there already)\n";
        return exit_code::done;
    } catch (const LedgerMissing& missing) {
        return fail(exit_code::bad_use, missing.what());
    } catch (const LedgerError& error) {
        return fail(exit_code::problem, error.what());
    }
}

}  // namespace

// The callback runs during parsing, after this function has returned. Its copy of the shared
// pointer keeps the options alive for the bound fields, while result is held by reference and must
// outlive the parse.
void add_brapi_command(CLI::App& app, int& result) {
    auto options = std::make_shared<PushOptions>();
    auto* brapi = app.add_subcommand("brapi", "the ledger's packets on a lab's BrAPI server");
    brapi->require_subcommand(1);
    auto* push_cmd = brapi->add_subcommand(
        "push", "post packets as seed lots, then the transactions from their source lots");
    push_cmd->footer(
        "Each packet is posted once per server: the ledger keeps the DbIds the server gave.\n"
        "exit codes: 0 done; 1 the server refused (its words are shown); 2 bad use;\n"
        "3 the server cannot be reached");
    push_cmd
        ->add_option("--server", options->server, "the BrAPI base URL, as https://HOST/brapi/v2")
        ->required();
    push_cmd->add_option("--token-file", options->token_file,
                         "a file whose first line is the bearer token");
    auto* run = push_cmd->add_option("--run", options->run, "the packets of one run");
    auto* lot = push_cmd->add_option("--lot", options->selection.lot, "one seed lot, every run");
    auto* group = push_cmd->add_option_group("packets", "which packets");
    group->add_option(run);
    group->add_option(lot);
    // Exactly one of --run and --lot must be given; neither or both is a parse error, so a push
    // never takes the whole ledger by default.
    group->require_option(1);
    push_cmd->add_option("--ledger", options->selection.ledger, "the ledger (default: see help)");
    push_cmd->add_option("--timeout", options->timeout_s, "seconds to wait for the server")
        ->default_val(30)
        ->check(CLI::Range(0.1, 3600.0));
    push_cmd->callback([options, run, &result] {
        if (run->count()) options->selection.run = options->run;
        result = push(*options);
    });
}

}  // namespace host
