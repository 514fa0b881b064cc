#include "host/cli/export_commands.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "host/cli/commands.h"
#include "host/cli/connection.h"
#include "host/cli/flags.h"
#include "host/cli/subcommands.h"
#include "host/store/exports.h"

namespace host {

namespace {

// What a selection reads: the ledger's path and the filter, or a message why it cannot.
struct ParsedSelection {
    std::string path;
    PacketFilter filter;
    std::string error;
    int code = exit_code::done;
};

ParsedSelection parse_selection(const LedgerSelection& selection) {
    ParsedSelection parsed;
    parsed.path = selection.ledger.empty() ? Ledger::default_path() : selection.ledger;
    // Reading never makes a ledger: a mistyped path is said, not created empty.
    if (std::error_code ignored; !std::filesystem::exists(parsed.path, ignored)) {
        parsed.error = "no ledger at " + parsed.path;
        parsed.code = exit_code::bad_use;
        return parsed;
    }
    parsed.filter.run = selection.run;
    if (!selection.lot.empty()) parsed.filter.lot = selection.lot;
    if (!selection.since.empty()) {
        parsed.filter.since = parse_since(selection.since);
        if (!parsed.filter.since) {
            parsed.error = "--since \"" + selection.since +
                           "\": a day as 2026-12-25, or a time as 2026-12-25T08:00:00+01:00";
            parsed.code = exit_code::bad_use;
        }
    }
    return parsed;
}

// Why the selection's run is not in the ledger, or empty.
std::string missing_run(const Ledger& ledger, const LedgerSelection& selection) {
    if (!selection.run || ledger.run(*selection.run)) return "";
    return "the ledger " + ledger.path() + " has no run " + std::to_string(*selection.run);
}

// The packets selected, or a message why there are none to give.
struct Selected {
    std::vector<LedgerPacket> packets;
    std::string error;
    int code = exit_code::done;
};

Selected select_packets(const LedgerSelection& selection) {
    const ParsedSelection parsed = parse_selection(selection);
    if (!parsed.error.empty()) return {{}, parsed.error, parsed.code};
    try {
        Ledger ledger(parsed.path);
        if (auto missing = missing_run(ledger, selection); !missing.empty())
            return {{}, missing, exit_code::bad_use};
        return {ledger.packets(parsed.filter), "", exit_code::done};
    } catch (const LedgerError& error) {
        return {{}, error.what(), exit_code::problem};
    }
}

// Why `path` must not be written, or empty: a file already there is kept unless forced.
std::string refused_file(const std::string& path, bool force) {
    std::error_code error;
    if (path.empty() || force ||
        !std::filesystem::exists(std::filesystem::symlink_status(path, error)))
        return "";
    return path + " already exists: give another name, or --force to overwrite it";
}

// The bytes to a file (or stdout for an empty path); empty or why not.
std::string write_file(const std::string& path, const std::string& bytes) {
    if (path.empty()) {
        std::cout << bytes << std::flush;
        return std::cout ? "" : "cannot write to the standard output";
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!(out << bytes) || !out.flush()) return "cannot write " + path;
    return "";
}

}  // namespace

int export_command(const LedgerSelection& selection, const std::string& format,
                   const std::string& out_path, bool force) {
    if (auto refused = refused_file(out_path, force); !refused.empty())
        return fail(exit_code::bad_use, refused);
    const auto chosen = parse_export_format(format);
    if (!chosen)
        return fail(exit_code::bad_use,
                    "unknown export format \"" + format + "\": brapi, csv or jsonl");
    const ParsedSelection parsed = parse_selection(selection);
    if (!parsed.error.empty()) return fail(parsed.code, parsed.error);
    try {
        Ledger ledger(parsed.path);
        if (auto missing = missing_run(ledger, selection); !missing.empty())
            return fail(exit_code::bad_use, missing);
        // Straight from the ledger to the file, a packet at a time: an export of a whole
        // ledger takes no more memory than one of a lot.
        const PacketSource packets = [&](const std::function<void(const LedgerPacket&)>& use) {
            ledger.for_each_packet(parsed.filter, use);
        };
        if (out_path.empty()) {
            write_export(std::cout, *chosen, packets);
            if (!std::cout.flush())
                return fail(exit_code::problem, "cannot write to the standard output");
            return exit_code::done;
        }
        std::ofstream out(out_path, std::ios::binary | std::ios::trunc);
        if (out) write_export(out, *chosen, packets);
        if (!out || !out.flush()) return fail(exit_code::problem, "cannot write " + out_path);
        return exit_code::done;
    } catch (const LedgerError& error) {
        return fail(exit_code::problem, error.what());
    }
}

int labels_command(const LedgerSelection& selection, const LabelOptions& options) {
    LabelLayout layout = options.layout;
    for (const std::string& error : {parse_label_size(options.size, layout),
                                     parse_page(options.page, layout), check_layout(layout)})
        if (!error.empty()) return fail(exit_code::bad_use, error);
    const std::string zpl_file = options.zpl.starts_with("tcp:") ? "" : options.zpl;
    for (const std::string& path : {zpl_file, options.sheet})
        if (auto refused = refused_file(path, options.force); !refused.empty())
            return fail(exit_code::bad_use, refused);
    Selected selected = select_packets(selection);
    if (!selected.error.empty()) return fail(selected.code, selected.error);
    std::vector<LedgerPacket> packets;
    for (LedgerPacket& packet : selected.packets)
        if (is_counted_packet(packet.record)) packets.push_back(std::move(packet));
    if (packets.empty()) return fail(exit_code::problem, "no counted packets to label");
    if (!options.zpl.empty()) {
        std::ostringstream zpl;
        write_zpl(zpl, packets, layout);
        const std::string error = options.zpl.starts_with("tcp:")
                                      ? send_to_printer(options.zpl, zpl.str())
                                      : write_file(options.zpl, zpl.str());
        if (!error.empty()) return fail(exit_code::problem, error);
    }
    if (!options.sheet.empty()) {
        std::ostringstream pdf;
        std::string error;
        if (!write_label_sheet(pdf, packets, layout, error) ||
            !(error = write_file(options.sheet, pdf.str())).empty())
            return fail(exit_code::problem, error);
    }
    std::cerr << packets.size() << (packets.size() == 1 ? " label" : " labels") << "\n";
    return exit_code::done;
}

namespace {

// Which packets: --run, --lot or --since, exactly one.
struct Selection {
    std::string ledger, lot, since;
    std::int64_t run = 0;
    CLI::Option* run_option = nullptr;

    void add_to(CLI::App& command) {
        run_option = command.add_option("--run", run, "one run of the ledger");
        auto* lot_option = command.add_option("--lot", lot, "one seed lot, in every run");
        auto* since_option =
            command.add_option("--since", since, "everything since a day (2026-12-25) or a time");
        auto* group = command.add_option_group("packets", "which packets");
        group->add_option(run_option);
        group->add_option(lot_option);
        group->add_option(since_option);
        group->require_option(1);
        command.add_option("--ledger", ledger,
                           "the ledger (default: " + Ledger::default_path() + ")");
    }
    LedgerSelection selected() const {
        LedgerSelection out{ledger, std::nullopt, lot, since};
        if (run_option->count() > 0) out.run = run;
        return out;
    }
};

void add_export_command(CLI::App& app, int& result) {
    struct Flags {
        std::string format, out;
        bool force = false;
        Selection selection;
    };
    auto flags = std::make_shared<Flags>();
    auto* export_cmd =
        app.add_subcommand("export",
                           "write the ledger's packets for a lab's inventory: BrAPI seed lots and "
                           "their transactions, CSV or JSON lines");
    export_cmd->add_option("--format", flags->format, "brapi, csv or jsonl")
        ->required()
        ->check(CLI::IsMember({"brapi", "csv", "jsonl"}));
    flags->selection.add_to(*export_cmd);
    export_cmd->add_option("-o,--out", flags->out, "the file to write (default: stdout)");
    export_cmd->add_flag("--force", flags->force, "overwrite the --out file if it exists");
    export_cmd->callback([flags, &result] {
        result =
            export_command(flags->selection.selected(), flags->format, flags->out, flags->force);
    });
}

void add_labels_command(CLI::App& app, int& result) {
    struct Flags {
        LabelOptions labels;
        Selection selection;
    };
    auto flags = std::make_shared<Flags>();
    LabelOptions& labels = flags->labels;
    auto* labels_cmd =
        app.add_subcommand("labels",
                           "print a label for each packet: ZPL to a file or a label printer, or a "
                           "PDF sheet for an office printer");
    flags->selection.add_to(*labels_cmd);
    auto* zpl = labels_cmd->add_option("--zpl", labels.zpl,
                                       "write ZPL to this file, or send it to tcp:HOST:9100");
    auto* sheet = labels_cmd->add_option("--sheet", labels.sheet, "write a PDF label sheet");
    auto* output = labels_cmd->add_option_group("output", "where the labels go");
    output->add_option(zpl);
    output->add_option(sheet);
    output->require_option(1);
    labels_cmd->add_flag("--force", labels.force, "overwrite a label file that exists");
    labels_cmd->add_option("--size", labels.size, "label size in mm, WIDTHxHEIGHT")
        ->default_val("50x25");
    labels_cmd->add_option("--page", labels.page, "the sheet's page: a4 or letter")
        ->default_val("a4");
    labels_cmd->add_option("--columns", labels.layout.columns,
                           "labels across the sheet (default: as many as fit)");
    labels_cmd->add_option("--rows", labels.layout.rows,
                           "labels down the sheet (default: as many as fit)");
    labels_cmd->add_option("--gap", labels.layout.gap_mm, "mm between labels on the sheet")
        ->default_val(0);
    labels_cmd
        ->add_option("--dpmm", labels.layout.dots_per_mm,
                     "the label printer's dots per mm: 8 (203 dpi) or 12 (300 dpi)")
        ->default_val(8);
    labels_cmd->callback(
        [flags, &result] { result = labels_command(flags->selection.selected(), flags->labels); });
}

}  // namespace

void add_export_commands(CLI::App& app, int& result) {
    add_export_command(app, result);
    add_labels_command(app, result);
}

}  // namespace host
