// The server of `seedhost serve`: the pages, the machines' state as a stream of events, the
// plans started from the page, the commands, and the ledger's history. Every request is
// answered from the machines' snapshots or the ledger; none waits on a line, but a plan's start
// waits for the machine's run to begin or to be refused, so that the page says which.
#include "host/serve/serve.h"

#include <httplib.h>
#include <signal.h>

#include <atomic>
#include <charconv>
#include <iostream>
#include <memory>
#include <regex>
#include <sstream>

#include "host/run/exit_code.h"
#include "host/run/plan_check.h"
#include "host/run/sha256.h"
#include "host/serve/served_machine.h"
#include "host/serve/server_access.h"
#include "host/serve/web_assets.h"
#include "host/store/exports.h"
#include "host/store/json_text.h"
#include "host/store/labels.h"
#include "host/store/ledger_json.h"
#include "host/store/report.h"

namespace host {

namespace {

using Json = nlohmann::json;

// What stops the server before it serves, on its terminal.
int fail(int code, const std::string& message) {
    std::cerr << "seedhost: " << message << "\n";
    return code;
}

// Event streams open at once; one more is turned away (503), so that a page left open in many
// tabs cannot take every thread of the server.
constexpr int max_streams = 128;
// Threads that answer requests: every stream holds one while it is open.
constexpr int server_threads = max_streams + 24;
// A stream says it is still there this often, so that a proxy or a browser keeps it open and a
// closed one is noticed.
constexpr std::chrono::seconds keep_alive_every{15};
// A plan file, or any body a request brings.
constexpr std::size_t max_body = 1 << 20;

// The ledger's row id of a lot named in the path; 0, which names no lot, for digits that do not
// fit (a request the page never makes, answered "no such lot" rather than a server error).
std::int64_t lot_row(const httplib::Request& req) {
    const std::string text = req.matches[1];
    std::int64_t id = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
    return error == std::errc{} && end == text.data() + text.size() ? id : 0;
}

void reply_json(httplib::Response& res, const Json& body, int status = 200) {
    res.status = status;
    res.set_header("Cache-Control", "no-store");
    // Text from a plan saved in another code page is not UTF-8: replaced, never a failed reply.
    res.set_content(json_text(body), "application/json");
}

void reply_error(httplib::Response& res, int status, const std::string& why) {
    reply_json(res, {{"error", why}}, status);
}

std::optional<Json> json_body(const httplib::Request& req, httplib::Response& res) {
    Json body = Json::parse(req.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) {
        reply_error(res, 400, "the request's body is not a JSON object");
        return std::nullopt;
    }
    return body;
}

std::string text_field(const Json& body, const char* name) {
    const auto at = body.find(name);
    return at != body.end() && at->is_string() ? at->get<std::string>() : std::string();
}

class Server {
  public:
    Server(const ServeOptions& options, SharedLedger& ledger, std::string token, bool loopback)
        : options_(options), ledger_(ledger), token_(std::move(token)), loopback_(loopback) {
        for (std::size_t i = 0; i < options.lines.size(); ++i) {
            ServedMachine::Config config;
            config.name = options.machines[i];
            config.line = options.lines[i];
            config.timeout = options.timeout;
            machines_.push_back(
                std::make_unique<ServedMachine>(config, ledger_.ledger.path(), ledger_, hub_));
        }
        http_.new_task_queue = [] { return new httplib::ThreadPool(server_threads); };
        http_.set_payload_max_length(max_body);
        http_.set_keep_alive_timeout(2);
        routes();
    }

    httplib::Server& http() { return http_; }

    void stop() {
        hub_.close();
        http_.stop();
        for (auto& machine : machines_) machine->shut_down();
    }

  private:
    ServedMachine* machine_named(const std::string& name) {
        for (auto& machine : machines_)
            if (machine->name() == name) return machine.get();
        return nullptr;
    }

    Json machines_json() const {
        Json all = Json::array();
        for (const auto& machine : machines_) all.push_back(machine->view());
        return all;
    }

    httplib::Server::HandlerResponse admit(const httplib::Request& req, httplib::Response& res) {
        if (!token_.empty()) {
            const std::string given =
                token_of(req.get_header_value("Authorization"), req.get_header_value("Cookie"),
                         req.get_param_value("token"));
            if (!same_token(given, token_)) {
                res.status = 401;
                res.set_content(
                    "401: this page needs the token that seedhost serve printed when it started: "
                    "open the address it gave\n",
                    "text/plain; charset=utf-8");
                return httplib::Server::HandlerResponse::Handled;
            }
            if (req.has_param("token"))
                res.set_header("Set-Cookie",
                               "seedhost_token=" + token_ + "; Path=/; HttpOnly; SameSite=Strict");
        } else if (!loopback_host(req.get_header_value("Host"))) {
            // Without a token only this computer's own names may reach the page: a web site
            // whose name is made to point at 127.0.0.1 must not read it or work the machines.
            res.status = 403;
            res.set_content(
                "403: on a loopback address the page answers only to its own "
                "address\n",
                "text/plain; charset=utf-8");
            return httplib::Server::HandlerResponse::Handled;
        }
        // What changes anything comes from the page's own script, which says so; a form on
        // another site cannot add this header without the browser asking first.
        if (req.method == "POST" && req.get_header_value("X-Seedhost") != "1") {
            reply_error(res, 403, "a request that changes anything must come from the page");
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    }

    static bool loopback_host(const std::string& host) {
        if (host.empty()) return true;  // HTTP/1.0
        std::string name = host;
        if (name.starts_with("[")) {
            name = name.substr(1, name.find(']') - 1);
        } else if (const auto colon = name.rfind(':'); colon != std::string::npos) {
            name = name.substr(0, colon);
        }
        return is_loopback(name);
    }

    void asset(const std::string& path, const char* name) {
        http_.Get(path, [name](const httplib::Request&, httplib::Response& res) {
            const WebAsset* file = find_web_asset(name);
            res.set_header("Cache-Control", "no-cache");
            res.set_content(std::string(file->body), std::string(file->content_type).c_str());
        });
    }

    void routes() {
        http_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
            return admit(req, res);
        });
        http_.set_exception_handler(
            [](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
                reply_error(res, 500, "the server could not answer this request");
            });
        http_.set_error_handler([](const httplib::Request&, httplib::Response& res) {
            if (res.body.empty())
                res.set_content(std::to_string(res.status) +
                                    (res.status == 404 ? ": no such page\n" : ": bad request\n"),
                                "text/plain; charset=utf-8");
        });
        asset("/", "index.html");
        asset("/history", "history.html");
        asset("/style.css", "style.css");
        asset("/machines.js", "machines.js");
        asset("/history.js", "history.js");

        http_.Get("/events",
                  [this](const httplib::Request&, httplib::Response& res) { events(res); });
        http_.Get("/api/machines", [this](const httplib::Request&, httplib::Response& res) {
            reply_json(res, machines_json());
        });
        http_.Post("/api/plan/check", [](const httplib::Request& req, httplib::Response& res) {
            PlanResult result;
            const std::string name = req.has_param("name") ? req.get_param_value("name") : "plan";
            reply_json(res, check_plan(req.body, name, result));
        });
        http_.Post(R"(/api/machines/([^/]+)/(plan|command|next|end))",
                   [this](const httplib::Request& req, httplib::Response& res) {
                       machine_request(req, res);
                   });
        http_.Get("/api/runs", [this](const httplib::Request&, httplib::Response& res) {
            Json runs = Json::array();
            std::lock_guard lock(ledger_.mutex);
            for (const LedgerRun& run : ledger_.ledger.runs()) runs.push_back(Json(run_json(run)));
            reply_json(res, runs);
        });
        http_.Get("/api/lots",
                  [this](const httplib::Request& req, httplib::Response& res) { lots(req, res); });
        http_.Get(
            R"(/api/lots/(\d+)/packets)",
            [this](const httplib::Request& req, httplib::Response& res) { lot_packets(req, res); });
        http_.Get(
            R"(/lots/(\d+)/export\.(csv|jsonl|json))",
            [this](const httplib::Request& req, httplib::Response& res) { lot_export(req, res); });
        http_.Get(
            R"(/lots/(\d+)/labels\.pdf)",
            [this](const httplib::Request& req, httplib::Response& res) { lot_labels(req, res); });
        http_.Get(
            R"(/lots/(\d+)/report)",
            [this](const httplib::Request& req, httplib::Response& res) { lot_report(req, res); });
    }

    void events(httplib::Response& res) {
        if (++streams_ > max_streams) {
            --streams_;
            reply_error(res, 503, "too many pages are open on this server");
            return;
        }
        res.set_header("Cache-Control", "no-store");
        res.set_header("X-Accel-Buffering", "no");
        auto seen = std::make_shared<std::uint64_t>(0);
        res.set_chunked_content_provider(
            "text/event-stream",
            [this, seen](std::size_t, httplib::DataSink& sink) {
                if (hub_.closed()) return false;
                const std::uint64_t now = hub_.wait_past(*seen, keep_alive_every);
                std::string text;
                if (now != *seen) {
                    *seen = now;
                    text = "event: machines\ndata: " + json_text(machines_json()) + "\n\n";
                } else {
                    text = ": still here\n\n";
                }
                return !hub_.closed() && sink.write(text.data(), text.size());
            },
            [this](bool) { --streams_; });
    }

    void machine_request(const httplib::Request& req, httplib::Response& res) {
        ServedMachine* machine = machine_named(req.matches[1]);
        if (!machine)
            return reply_error(
                res, 404, "no machine named \"" + std::string(req.matches[1]).substr(0, 60) + "\"");
        auto body = json_body(req, res);
        if (!body) return;
        const std::string what = req.matches[2];
        std::string refused;
        if (what == "plan") {
            PlanResult result;
            const std::string name =
                text_field(*body, "name").empty() ? "plan" : text_field(*body, "name");
            const Json checked = check_plan(text_field(*body, "csv"), name, result);
            if (!result.error.empty()) return reply_json(res, checked, 422);
            PlanJob job;
            job.plan = std::move(result.plan);
            job.name = name;
            job.sha256 = sha256_hex(text_field(*body, "csv"));
            const auto speed = body->find("speed");
            if (speed != body->end()) {
                if (!speed->is_number_integer() || *speed < limits::min_speed ||
                    *speed > limits::max_speed)
                    return reply_error(res, 400, "the speed is a whole number from 1 to 200");
                job.speed = *speed;
            }
            const auto ask = body->find("ask_between_lots");
            if (ask != body->end() && ask->is_boolean()) job.ask_between_lots = *ask;
            refused = machine->start_plan(std::move(job));
        } else if (what == "command") {
            refused = machine->command(text_field(*body, "command"));
            if (refused.starts_with("unknown")) return reply_error(res, 400, refused);
        } else if (what == "next") {
            refused = machine->next_lot(text_field(*body, "lot"));
        } else {
            refused = machine->end_plan();
        }
        if (!refused.empty()) return reply_error(res, 409, refused);
        reply_json(res, {{"ok", true}});
    }

    void lots(const httplib::Request& req, httplib::Response& res) {
        const std::string lot = req.get_param_value("lot");
        const std::string from = req.get_param_value("from");  // YYYY-MM-DD
        const std::string to = req.get_param_value("to");
        static const std::regex date(R"(\d{4}-\d{2}-\d{2})");
        for (const std::string* day : {&from, &to})
            if (!day->empty() && !std::regex_match(*day, date))
                return reply_error(res, 400, "a date is written 2026-12-24");
        Json out = Json::array();
        std::lock_guard lock(ledger_.mutex);
        std::map<std::int64_t, LedgerRun> runs;
        for (const LedgerRun& run : ledger_.ledger.runs()) runs[run.id] = run;
        std::map<std::int64_t, LotTally> counted;  // by the lot's row
        for (const LedgerPacket& packet : ledger_.ledger.packets())
            counted[packet.lot].add(packet.record);
        const auto weights = lot_weights_by_id(ledger_.ledger);
        for (const LedgerLot& row : ledger_.ledger.lots()) {
            if (!lot.empty() && row.lot.find(lot) == std::string::npos) continue;
            const auto run = runs.find(row.run);
            const std::string day =
                run == runs.end() ? "" : iso_time(run->second.started).substr(0, 10);
            if (!from.empty() && day < from) continue;
            if (!to.empty() && day > to) continue;
            // The lot as every listing shows it, with the day and machine of its run.
            const auto weight = weights.find(row.lot);
            auto shown = lot_json(
                row, counted[row.id],
                weight == weights.end() ? std::nullopt : std::optional<LotWeight>(weight->second));
            shown["day"] = day;
            shown["machine"] = run == runs.end() ? "" : run->second.machine;
            out.push_back(Json(shown));
        }
        reply_json(res, out);
    }

    std::optional<std::vector<LedgerPacket>> ledger_packets_of_lot(std::int64_t id,
                                                                   std::string& title) {
        std::lock_guard lock(ledger_.mutex);
        for (const LedgerLot& row : ledger_.ledger.lots()) {
            if (row.id != id) continue;
            PacketFilter filter;
            filter.run = row.run;
            filter.lot = row.lot;
            std::vector<LedgerPacket> packets;
            for (const LedgerPacket& packet : ledger_.ledger.packets(filter))
                if (packet.lot == id) packets.push_back(packet);
            title = row.lot;
            return packets;
        }
        return std::nullopt;
    }

    // A file to save, named after the lot (its characters kept to those safe in a file name).
    static void attachment(httplib::Response& res, const std::string& lot, const char* suffix) {
        std::string name;
        for (char c : lot)
            name += std::isalnum(static_cast<unsigned char>(c)) || c == '-' ? c : '_';
        res.set_header("Content-Disposition",
                       "attachment; filename=\"" + name.substr(0, 60) + suffix + "\"");
    }

    void lot_export(const httplib::Request& req, httplib::Response& res) {
        std::string lot;
        const auto packets = ledger_packets_of_lot(lot_row(req), lot);
        if (!packets) return reply_error(res, 404, "no such lot in the ledger");
        const std::string kind = req.matches[2];
        const ExportFormat format = kind == "csv"     ? ExportFormat::csv
                                    : kind == "jsonl" ? ExportFormat::jsonl
                                                      : ExportFormat::brapi;
        std::ostringstream out;
        write_export(out, format, *packets);
        attachment(res, lot, kind == "json" ? "-brapi.json" : kind == "csv" ? ".csv" : ".jsonl");
        res.set_content(out.str(), kind == "csv" ? "text/csv; charset=utf-8"
                                                 : "application/json; charset=utf-8");
    }

    void lot_labels(const httplib::Request& req, httplib::Response& res) {
        std::string lot;
        const auto packets = ledger_packets_of_lot(lot_row(req), lot);
        if (!packets) return reply_error(res, 404, "no such lot in the ledger");
        std::ostringstream out;
        std::string error;
        // A download cannot ask for a larger label: an id whose Code 128 does not fit gets its
        // QR code alone.
        LabelLayout layout;
        layout.qr_only_fallback = true;
        if (!write_label_sheet(out, *packets, layout, error))
            return reply_error(res, 500, "the label sheet could not be made: " + error);
        attachment(res, lot, "-labels.pdf");
        res.set_content(out.str(), "application/pdf");
    }

    void lot_packets(const httplib::Request& req, httplib::Response& res) {
        std::string title;
        const auto packets = ledger_packets_of_lot(lot_row(req), title);
        if (!packets) return reply_error(res, 404, "no such lot in the ledger");
        Json out = Json::array();
        for (const LedgerPacket& packet : *packets)
            out.push_back(Json(json_object(packet.record, packet.weight)));
        reply_json(res, out);
    }

    void lot_report(const httplib::Request& req, httplib::Response& res) {
        std::string title;
        const auto packets = ledger_packets_of_lot(lot_row(req), title);
        if (!packets) {
            res.status = 404;
            res.set_content("404: no such lot in the ledger\n", "text/plain; charset=utf-8");
            return;
        }
        // The lot's packets with their weights, and its thousand-seed weight with the
        // replicates it came from.
        std::vector<PacketRecord> records;
        ReportWeights weights;
        for (const LedgerPacket& packet : *packets) {
            records.push_back(packet.record);
            weights.grams.push_back(packet.weight ? std::optional(packet.weight->grams)
                                                  : std::nullopt);
        }
        {
            std::lock_guard lock(ledger_.mutex);
            weights.lots = ledger_.ledger.lot_weights(title);
        }
        res.set_content(html_report(records, "Lot " + title, {}, weights),
                        "text/html; charset=utf-8");
    }

    const ServeOptions& options_;
    SharedLedger& ledger_;
    const std::string token_;
    const bool loopback_;
    EventHub hub_;
    std::vector<std::unique_ptr<ServedMachine>> machines_;
    std::atomic<int> streams_{0};
    httplib::Server http_;
};

std::string page_address(const ListenAddress& address, int port) {
    std::string host = address.host;
    if (host.find(':') != std::string::npos) host = "[" + host + "]";
    return "http://" + host + ":" + std::to_string(port) + "/";
}

}  // namespace

int serve_command(const ServeOptions& options) {
    std::string error;
    const auto address = parse_listen(options.listen, error);
    if (!address) return fail(exit_code::bad_use, error);
    if (options.lines.empty()) return fail(exit_code::bad_use, "give each machine's --line");
    if (!options.machines.empty() && options.machines.size() != options.lines.size())
        return fail(exit_code::bad_use, "give one --machine NAME for each --line, or none");
    ServeOptions named = options;
    for (std::size_t i = named.machines.size(); i < named.lines.size(); ++i)
        named.machines.push_back("machine " + std::to_string(i + 1));
    for (std::size_t i = 0; i < named.machines.size(); ++i) {
        const std::string& name = named.machines[i];
        if (name.empty() || name.size() > 40 ||
            name.find_first_of("/?#%\\\"<>") != std::string::npos || !is_link_text(name))
            return fail(exit_code::bad_use,
                        "--machine \"" + name.substr(0, 40) +
                            "\": up to 40 characters, none of / ? # % \\ \" < >");
        for (std::size_t j = 0; j < i; ++j)
            if (named.machines[j] == name)
                return fail(exit_code::bad_use, "two machines are named \"" + name + "\"");
    }
    const bool loopback = is_loopback(address->host);
    std::string token;
    if (!loopback) {
        token = make_token();
        if (token.empty())
            return fail(exit_code::problem, "the system's random source gave no token");
    }
    std::unique_ptr<SharedLedger> ledger;
    try {
        ledger = std::make_unique<SharedLedger>(options.ledger.empty() ? Ledger::default_path()
                                                                       : options.ledger);
    } catch (const std::exception& failure) {
        return fail(exit_code::problem, failure.what());
    }

    // The signals that end the program are taken by this thread alone, in sigwait below.
    sigset_t ending;
    sigemptyset(&ending);
    sigaddset(&ending, SIGINT);
    sigaddset(&ending, SIGTERM);
    sigaddset(&ending, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &ending, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    Server server(named, *ledger, token, loopback);
    int port = address->port;
    if (port == 0)
        port = server.http().bind_to_any_port(address->host);
    else if (!server.http().bind_to_port(address->host, port))
        port = -1;
    if (port <= 0) {
        server.stop();
        return fail(exit_code::problem,
                    "cannot listen on " + options.listen + ": " + std::strerror(errno));
    }
    std::thread listening([&] { server.http().listen_after_bind(); });
    std::cout << "seedhost serve: " << page_address(*address, port) << " for ";
    for (std::size_t i = 0; i < named.lines.size(); ++i)
        std::cout << (i ? ", " : "") << named.machines[i] << " on " << named.lines[i];
    std::cout << "; ledger " << ledger->ledger.path() << "\n";
    if (!loopback) {
        std::cout << "warning: the page listens on " << address->host << ":" << port
                  << ", which other computers can reach: anyone who has the token works the "
                     "machines\n"
                  << "open " << page_address(*address, port) << "?token=" << token << "\n";
    }
    std::cout << std::flush;
    int signal_number = 0;
    sigwait(&ending, &signal_number);
    std::cout << "seedhost serve: stopping\n" << std::flush;
    server.stop();
    listening.join();
    return exit_code::done;
}

}  // namespace host
