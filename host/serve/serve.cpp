// The server of `seedhost serve`: the pages, the machines' state as a stream of events, the
// plans started from the page, the commands, and the ledger's history. Every request is
// answered from the machines' snapshots or the ledger; none waits on a line, but a plan's start
// waits for the machine's run to begin or to be refused, so that the page says which.
#include "host/serve/serve.h"

#include <httplib.h>
#include <signal.h>

#include <atomic>
#include <charconv>
#include <ctime>
#include <iostream>
#include <memory>
#include <regex>
#include <sstream>

#include "host/run/exit_code.h"
#include "host/run/plan_check.h"
#include "host/run/resume.h"
#include "host/run/sha256.h"
#include "host/serve/http_gate.h"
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

// A stream says it is still there this often, so that a proxy or a browser keeps it open and a
// closed one is noticed.
constexpr std::chrono::seconds keep_alive_every{15};
// The history lists the newest lots and runs, so that a page of a ten-year ledger comes at
// once; a search, or ?limit=, finds older ones.
constexpr std::size_t default_lots_listed = 500;
constexpr std::size_t default_runs_listed = 200;
constexpr std::size_t max_listed = 100000;
// An operator's name, as the ledger keeps it with the run.
constexpr std::size_t max_operator_chars = 60;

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

// The body of a request, read as it arrives and refused once it passes the limit; nothing
// when refused (the reply then says why).
std::optional<std::string> body_of(GatedServer& http, const httplib::Request& req,
                                   httplib::Response& res, const httplib::ContentReader& reader) {
    std::string body;
    switch (http.read_body(req, reader, body)) {
        case GatedServer::BodyRead::whole:
            return body;
        case GatedServer::BodyRead::too_large:
            reply_error(res, 413,
                        "the request's body is over " +
                            std::to_string(http.limits().body_bytes >> 20) + " MB");
            return std::nullopt;
        case GatedServer::BodyRead::broken:
            break;
    }
    reply_error(res, 400, "the request's body did not arrive whole");
    return std::nullopt;
}

std::optional<Json> json_body(const std::string& text, httplib::Response& res) {
    Json body = Json::parse(text, nullptr, false);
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
    Server(const ServeOptions& options, SharedLedger& ledger, std::string token)
        : ledger_(ledger), token_(std::move(token)) {
        for (std::size_t i = 0; i < options.lines.size(); ++i) {
            ServedMachine::Config config;
            config.name = options.machines[i];
            config.line = options.lines[i];
            config.timeout = options.timeout;
            machines_.push_back(
                std::make_unique<ServedMachine>(config, ledger_.ledger.path(), ledger_, hub_));
        }
        routes();
    }

    GatedServer& http() { return http_; }

    void stop() {
        hub_.close();
        http_.stop_gate();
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
        if (allowed(req, res)) return httplib::Server::HandlerResponse::Unhandled;
        // Its body, if it brings one, is not read: dropped once the refusal is sent.
        if (req.has_header("Content-Length") || req.has_header("Transfer-Encoding"))
            GatedServer::drain_after_reply();
        return httplib::Server::HandlerResponse::Handled;
    }

    // Whether the request may go on; else `res` says why not.
    bool allowed(const httplib::Request& req, httplib::Response& res) {
        // One Host, and a host name in it: a second one, or user information in front of the
        // host, could be read one way here and another way by whatever stands between.
        const std::size_t hosts = req.get_header_value_count("Host");
        std::optional<std::string> host;
        if (hosts == 0)
            host = "";  // HTTP/1.0
        else if (hosts == 1)
            host = host_name_of(req.get_header_value("Host"));
        if (!host) {
            reply_error(res, 400, "the request's Host header is not one host name");
            return false;
        }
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
                return false;
            }
            if (req.has_param("token"))
                res.set_header("Set-Cookie",
                               "seedhost_token=" + token_ + "; Path=/; HttpOnly; SameSite=Strict");
        } else if (!host->empty() && !is_loopback(*host)) {
            // Without a token only this computer's own names may reach the page: a web site
            // whose name is made to point at 127.0.0.1 must not read it or work the machines.
            res.status = 403;
            res.set_content("403: on a loopback address the page answers only to its own address\n",
                            "text/plain; charset=utf-8");
            return false;
        }
        // What changes anything comes from the page's own script, which says so; a form on
        // another site cannot add this header without the browser asking first.
        if (req.method == "POST" && req.get_header_value("X-Seedhost") != "1") {
            reply_error(res, 403, "a request that changes anything must come from the page");
            return false;
        }
        return true;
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
            [](const httplib::Request&, httplib::Response& res, std::exception_ptr failure) {
                // The ledger's server away is no fault of the page's: the history is back
                // when the server is.
                try {
                    if (failure) std::rethrow_exception(failure);
                } catch (const LedgerError& error) {
                    if (error.unreachable())
                        return reply_error(res, 503, "the ledger cannot be reached now");
                } catch (...) {
                }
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
        // What the page's plan form starts from: the command line's defaults.
        http_.Get("/api/defaults", [](const httplib::Request&, httplib::Response& res) {
            const EngineSettings defaults;
            reply_json(res,
                       {{"speed", defaults.speed}, {"packet_id", defaults.packet_id_template}});
        });
        // Bodies are read as they come, each bounded (a content reader, never the library's
        // whole-body read, which takes a chunked body of any size).
        http_.Post("/api/plan/check", [this](const httplib::Request& req, httplib::Response& res,
                                             const httplib::ContentReader& reader) {
            const auto body = body_of(http_, req, res, reader);
            if (!body) return;
            PlanResult result;
            const std::string name = req.has_param("name") ? req.get_param_value("name") : "plan";
            reply_json(res, check_plan(*body, name, result));
        });
        http_.Post(R"(/api/machines/([^/]+)/(plan|resume|command|next|end))",
                   [this](const httplib::Request& req, httplib::Response& res,
                          const httplib::ContentReader& reader) {
                       const auto body = body_of(http_, req, res, reader);
                       if (body) machine_request(req, *body, res);
                   });
        http_.Get("/api/runs", [this](const httplib::Request& req, httplib::Response& res) {
            std::size_t most = 0;
            if (!listing_limit(req, res, default_runs_listed, most)) return;
            Json runs = Json::array();
            std::lock_guard lock(ledger_.mutex);
            for (const LedgerRun& run : ledger_.ledger.newest_runs(most))
                runs.push_back(Json(run_json(run)));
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

    // The gate gives the streams slots of their own and bounds them.
    void events(httplib::Response& res) {
        res.set_header("Cache-Control", "no-store");
        res.set_header("X-Accel-Buffering", "no");
        auto seen = std::make_shared<std::uint64_t>(0);
        res.set_chunked_content_provider(
            "text/event-stream", [this, seen](std::size_t, httplib::DataSink& sink) {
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
            });
    }

    void machine_request(const httplib::Request& req, const std::string& text,
                         httplib::Response& res) {
        ServedMachine* machine = machine_named(req.matches[1]);
        if (!machine)
            return reply_error(
                res, 404, "no machine named \"" + std::string(req.matches[1]).substr(0, 60) + "\"");
        auto body = json_body(text, res);
        if (!body) return;
        const std::string what = req.matches[2];
        std::string refused;
        std::string done;
        if (what == "plan") {
            const std::string csv = text_field(*body, "csv");
            PlanResult result;
            const std::string name =
                text_field(*body, "name").empty() ? "plan" : text_field(*body, "name");
            const Json checked = check_plan(csv, name, result);
            if (!result.error.empty()) return reply_json(res, checked, 422);
            PlanJob job;
            job.plan = std::move(result.plan);
            job.name = name;
            job.sha256 = sha256_hex(csv);
            if (auto error = take_run_fields(*body, job); !error.empty())
                return reply_error(res, 400, error);
            keep_plan(job.sha256, name, csv);
            refused = machine->start_plan(std::move(job));
        } else if (what == "resume") {
            PlanJob job;
            int status = 409;
            refused = resumed_job(*body, job, status);
            if (!refused.empty()) return reply_error(res, status, refused);
            done = "resuming run " + std::to_string(*job.resumes) + ": " +
                   std::to_string(job.kept_full.size()) + " packets kept full";
            refused = machine->start_plan(std::move(job));
        } else if (what == "command") {
            refused = machine->command(text_field(*body, "command"), done);
            if (refused.starts_with("unknown")) return reply_error(res, 400, refused);
        } else if (what == "next") {
            refused = machine->next_lot(text_field(*body, "lot"));
        } else {
            refused = machine->end_plan(done);
        }
        if (!refused.empty()) return reply_error(res, 409, refused);
        reply_json(res, {{"ok", true}, {"done", done}});
    }

    // The run's own fields of a plan's start: speed, the question between lots, the operator
    // and the packets' id template. Empty, or what is wrong with them.
    static std::string take_run_fields(const Json& body, PlanJob& job) {
        const auto speed = body.find("speed");
        if (speed != body.end()) {
            if (!speed->is_number_integer() || *speed < limits::min_speed ||
                *speed > limits::max_speed)
                return "the speed is a whole number from 1 to 200";
            job.speed = *speed;
        }
        const auto ask = body.find("ask_between_lots");
        if (ask != body.end() && ask->is_boolean()) job.ask_between_lots = *ask;
        const std::string operator_name = text_field(body, "operator");
        if (operator_name.size() > max_operator_chars || !is_link_text(operator_name))
            return "the operator's name is up to " + std::to_string(max_operator_chars) +
                   " characters, none a control character";
        job.operator_name = operator_name;
        const std::string ids = text_field(body, "packet_id");
        if (!ids.empty()) job.packet_id_template = ids;
        return "";
    }

    // The plans started here, by their sha256, so that a run of one can be resumed without
    // choosing its file again.
    void keep_plan(const std::string& sha256, const std::string& name, const std::string& csv) {
        std::lock_guard lock(plans_mutex_);
        plans_[sha256] = {name, csv};
    }

    // A run to resume, as `seedhost run --resume` resumes it: the same plan (by its sha256:
    // the one the page gives, or one started here), the run's own settings, the packets it and
    // those it continued kept full. Empty, or why not (`status` the reply's).
    std::string resumed_job(const Json& body, PlanJob& job, int& status) {
        const auto id = body.find("run");
        if (id == body.end() || !id->is_number_integer()) {
            status = 400;
            return "name the run to resume by its number";
        }
        std::optional<LedgerRun> run;
        {
            std::lock_guard lock(ledger_.mutex);
            run = ledger_.ledger.run(*id);
            if (run && why_not_resumable(*run).empty())
                job.kept_full = packets_kept_full(ledger_.ledger, run->id);
        }
        if (!run) return "the ledger has no run " + std::to_string(id->get<std::int64_t>());
        if (auto why = why_not_resumable(*run); !why.empty()) return why;
        std::vector<std::pair<std::string, std::string>> candidates;  // name, csv
        if (const std::string csv = text_field(body, "csv"); !csv.empty())
            candidates.push_back({text_field(body, "name"), csv});
        {
            std::lock_guard lock(plans_mutex_);
            if (const auto kept = plans_.find(run->plan_sha256); kept != plans_.end())
                candidates.push_back(kept->second);
        }
        const auto plan = std::find_if(candidates.begin(), candidates.end(), [&](const auto& c) {
            return sha256_hex(c.second) == run->plan_sha256;
        });
        if (plan == candidates.end())
            return "run " + std::to_string(run->id) + " began with the plan \"" +
                   run->plan_file.substr(0, 60) +
                   "\": choose that file under Run a plan, then Resume again";
        PlanResult result;
        check_plan(plan->second, run->plan_file, result);
        if (!result.error.empty()) return result.error;
        job.plan = std::move(result.plan);
        job.name = run->plan_file;
        job.sha256 = run->plan_sha256;
        job.resumes = run->id;
        job.operator_name = run->operator_name;
        const Json settings = Json::parse(run->parameters, nullptr, false);
        if (settings.is_object()) {
            if (settings.contains("speed") && settings["speed"].is_number_integer())
                job.speed = settings["speed"];
            if (settings.contains("packet_id") && settings["packet_id"].is_string())
                job.packet_id_template = settings["packet_id"];
            if (settings.contains("between_lots") && settings["between_lots"].is_string())
                job.ask_between_lots = settings["between_lots"] != "go";
        }
        keep_plan(job.sha256, job.name, plan->second);
        return "";
    }

    // How many of the newest a listing gives: `limit` if asked (up to max_listed), else the
    // default. False (and a 400 sent) for a limit that is no number in range.
    static bool listing_limit(const httplib::Request& req, httplib::Response& res,
                              std::size_t fallback, std::size_t& most) {
        most = fallback;
        if (!req.has_param("limit")) return true;
        const std::string text = req.get_param_value("limit");
        static const std::regex number(R"(\d{1,6})");
        if (!std::regex_match(text, number) || std::stoul(text) < 1 ||
            std::stoul(text) > max_listed) {
            reply_error(res, 400, "limit is a number from 1 to " + std::to_string(max_listed));
            return false;
        }
        most = std::stoul(text);
        return true;
    }

    // The day after a YYYY-MM-DD at local midnight.
    static std::optional<WallClock::time_point> day_after(const std::string& day) {
        const auto start = parse_since(day);
        if (!start) return std::nullopt;
        std::time_t t = WallClock::to_time_t(*start);
        std::tm local{};
        localtime_r(&t, &local);
        ++local.tm_mday;
        local.tm_hour = local.tm_min = local.tm_sec = 0;
        local.tm_isdst = -1;
        return WallClock::from_time_t(std::mktime(&local));
    }

    // A lot a run left unfinished may have been counted on by the runs that resumed it: the
    // last of their rows for that lot, or none. Called with the ledger locked.
    std::optional<LedgerLot> continued(const LedgerLot& row) {
        std::optional<LedgerLot> last;
        for (std::vector<std::int64_t> next = ledger_.ledger.runs_resuming(row.run);
             !next.empty();) {
            std::vector<std::int64_t> after;
            for (std::int64_t id : next) {
                for (const LedgerLot& lot : ledger_.ledger.lots(id))
                    if (lot.lot == row.lot) last = lot;
                const auto more = ledger_.ledger.runs_resuming(id);
                after.insert(after.end(), more.begin(), more.end());
            }
            next = std::move(after);
        }
        return last;
    }

    void lots(const httplib::Request& req, httplib::Response& res) {
        const std::string from = req.get_param_value("from");  // YYYY-MM-DD
        const std::string to = req.get_param_value("to");
        static const std::regex date(R"(\d{4}-\d{2}-\d{2})");
        for (const std::string* day : {&from, &to})
            if (!day->empty() && (!std::regex_match(*day, date) || !parse_since(*day)))
                return reply_error(res, 400, "a date is written 2026-12-24");
        LotSearch search;
        search.lot_part = req.get_param_value("lot");
        if (!listing_limit(req, res, default_lots_listed, search.most)) return;
        if (!from.empty()) search.from = parse_since(from);
        if (!to.empty()) search.before = day_after(to);
        Json out = Json::array();
        std::lock_guard lock(ledger_.mutex);
        const auto weights = lot_weights_by_id(ledger_.ledger);
        for (const FoundLot& found : ledger_.ledger.search_lots(search)) {
            // The lot as every listing shows it, with the day and machine of its run.
            const auto weight = weights.find(found.lot.lot);
            auto shown = lot_json(
                found.lot, found.tally,
                weight == weights.end() ? std::nullopt : std::optional<LotWeight>(weight->second));
            shown["day"] = iso_time(found.run_started).substr(0, 10);
            shown["machine"] = found.machine;
            if (found.lot.state != lot_state::done)
                if (const auto later = continued(found.lot))
                    shown["continued"] = {{"run", later->run}, {"state", later->state}};
            out.push_back(Json(shown));
        }
        reply_json(res, out);
    }

    std::optional<std::vector<LedgerPacket>> ledger_packets_of_lot(std::int64_t id,
                                                                   std::string& title) {
        std::lock_guard lock(ledger_.mutex);
        const auto row = ledger_.ledger.lot(id);
        if (!row) return std::nullopt;
        PacketFilter filter;
        filter.lot_row = id;
        title = row->lot;
        return ledger_.ledger.packets(filter);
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

    SharedLedger& ledger_;
    const std::string token_;
    EventHub hub_;
    std::vector<std::unique_ptr<ServedMachine>> machines_;
    std::mutex plans_mutex_;
    std::map<std::string, std::pair<std::string, std::string>> plans_;  // sha256: name, csv
    GatedServer http_;
};

std::string page_address(const ListenAddress& address, int port) {
    std::string host = reachable_host(address.host);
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
        ledger = std::make_unique<SharedLedger>(Ledger::location(options.ledger));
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

    Server server(named, *ledger, token);
    const int port = server.http().bind_gate(address->host, address->port);
    if (port <= 0) {
        server.stop();
        return fail(exit_code::problem,
                    "cannot listen on " + options.listen + ": " + std::strerror(errno));
    }
    std::thread listening([&] { server.http().run_gate(); });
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
    std::cerr << "seedhost serve: stopping\n";
    server.stop();
    listening.join();
    return exit_code::done;
}

}  // namespace host
