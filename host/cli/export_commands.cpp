/*
 * Takes packets out of the ledger, either as an export in a chosen format or as labels in ZPL or
 * PDF. Both commands turn the selection into a PacketFilter through selection_filter and refuse an
 * existing output file before they open the ledger. An export streams packets from the open ledger
 * to its output, while labels are made from packets gathered in memory, since the barcodes are
 * checked before output is written. The add_ functions register the flags with CLI11, whose
 * callbacks run the commands and put the exit code in the caller's result.
 */
#include "host/cli/export_commands.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "host/cli/commands.h"
#include "host/cli/connection.h"
#include "host/cli/flags.h"
#include "host/cli/subcommands.h"
#include "host/store/exports.h"
#include "host/store/shown_text.h"

namespace host {

namespace {

// The packets selected, or a message why there are none to give.
struct Selected {
    std::vector<LedgerPacket> packets;
    std::string error;
    int code = exit_code::done;
    BrapiContext context = {};
};

// Reads the selected packets into memory. A bad selection or a missing ledger gives bad_use,
// another ledger error gives problem, both with the text in error and no packets. An empty error
// does not promise packets: the filter may match nothing.
Selected select_packets(const LedgerSelection& selection) {
    const std::string path = Ledger::location(selection.ledger);
    try {
        // Reading never makes a ledger: a mistyped path is said, not created empty.
        Ledger ledger(path, LedgerAccess::read);
        PacketFilter filter;
        if (auto error = selection_filter(ledger, selection, filter); !error.empty())
            return {{}, error, exit_code::bad_use};
        Selected selected{ledger.packets(filter), "", exit_code::done};
        selected.context = brapi_context(ledger, selected.packets);
        return selected;
    } catch (const LedgerMissing& missing) {
        return {{}, missing.what(), exit_code::bad_use};
    } catch (const LedgerError& error) {
        return {{}, error.what(), exit_code::problem};
    }
}

// Why `path` must not be written, or empty: a file already there is kept unless forced.
std::string refused_file(const std::string& path, bool force) {
    std::error_code error;
    // symlink_status looks at the link and not at its target, so a symbolic link that points
    // nowhere counts as an existing file too. An empty path and - mean stdout, where there is
    // nothing to overwrite.
    if (path.empty() || path == "-" || force ||
        !std::filesystem::exists(std::filesystem::symlink_status(path, error)))
        return "";
    return path + " already exists: give another name, or --force to overwrite it";
}

// The bytes to a file (or stdout for an empty path); empty or why not.
std::string write_file(const std::string& path, const std::string& bytes) {
    if (path.empty() || path == "-") {
        std::cout << bytes << std::flush;
        return std::cout ? "" : "cannot write to the standard output";
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // The flush brings out a write error, such as a full disk, while it can still be reported;
    // left to the destructor it would go unnoticed.
    if (!(out << bytes) || !out.flush()) return "cannot write " + path;
    return "";
}

// Each packet's Code 128 at the density it is printed at. One that a larger label or a finer
// printer would make readable refuses the labels (with the size that would do) unless the
// user takes the QR code alone; one that nothing would (an id beyond ASCII) gets its QR code
// alone with a warning. Empty, or why the labels are refused.
std::string check_barcodes(const std::vector<LedgerPacket>& packets, const LabelLayout& layout,
                           const LabelOptions& options) {
    std::vector<LabelLayout> printed;
    if (!options.zpl.empty()) printed.push_back(layout);
    if (!options.sheet.empty()) printed.push_back(sheet_layout(layout));
    for (const LedgerPacket& packet : packets)
        for (const LabelLayout& target : printed) {
            bool wider_would_do = false;
            const std::string why = check_code128(packet.record.packet_id, target, &wider_would_do);
            if (why.empty()) continue;
            // Ends at the first such packet. labels_command calls this before it writes anything,
            // so a refusal leaves no partial output.
            if (wider_would_do && !options.qr_fallback)
                return why + "; or --qr-fallback for labels with the QR code alone";
            std::cerr << "seedhost: warning: the label of " << shown_text(packet.record.packet_id)
                      << " has its QR code alone: " << why << "\n";
            // One warning for a packet is enough, even when both outputs are asked for.
            break;
        }
    return "";
}

}  // namespace

std::string selection_filter(const Ledger& ledger, const LedgerSelection& selection,
                             PacketFilter& filter) {
    // The filter is filled before the run and the lot are looked up, so it must not be used when a
    // message comes back. An unknown run or lot is an error, but a --since later than the newest
    // packet passes, as only its form is checked.
    filter.run = selection.run;
    if (!selection.lot.empty()) filter.lot = selection.lot;
    if (!selection.since.empty()) {
        filter.since = parse_since(selection.since);
        if (!filter.since)
            return "--since \"" + shown_text(selection.since) +
                   "\": a day as 2026-12-25, or a time as 2026-12-25T08:00:00+01:00";
    }
    if (selection.run && !ledger.run(*selection.run))
        return "the ledger " + ledger.path() + " has no run " + std::to_string(*selection.run);
    if (!selection.lot.empty() && !ledger.has_lot_id(selection.lot))
        return "the ledger " + ledger.path() + " has no lot " + shown_text(selection.lot);
    return "";
}

int export_command(const LedgerSelection& selection, const std::string& format,
                   const std::string& out_path, bool force) {
    if (auto refused = refused_file(out_path, force); !refused.empty())
        return fail(exit_code::bad_use, refused);
    const auto chosen = parse_export_format(format);
    if (!chosen)
        return fail(exit_code::bad_use,
                    "unknown export format \"" + format + "\": brapi, csv or jsonl");
    const std::string path = selection.ledger.empty() ? Ledger::default_path() : selection.ledger;
    try {
        // Reading never makes a ledger: a mistyped path is said, not created empty.
        Ledger ledger(path, LedgerAccess::read);
        PacketFilter filter;
        if (auto error = selection_filter(ledger, selection, filter); !error.empty())
            return fail(exit_code::bad_use, error);
        // Straight from the ledger to the file, a packet at a time: an export of a whole
        // ledger takes no more memory than one of a lot.
        const PacketSource packets = [&](const std::function<void(const LedgerPacket&)>& use) {
            // Captures the ledger and the filter by reference: the source works only while both
            // are alive, which holds for the calls to write_export below.
            ledger.for_each_packet(filter, use);
        };
        // The context comes from the ledger as a whole here, since the packets are not gathered in
        // a list as select_packets does.
        const BrapiContext context = brapi_context(ledger);
        if (out_path.empty() || out_path == "-") {
            write_export(std::cout, *chosen, packets, context);
            if (!std::cout.flush())
                return fail(exit_code::problem, "cannot write to the standard output");
            return exit_code::done;
        }
        // Opened, and so truncated, only after the selection has passed: a mistyped lot with
        // --force leaves the old file intact.
        std::ofstream out(out_path, std::ios::binary | std::ios::trunc);
        if (out) write_export(out, *chosen, packets, context);
        if (!out || !out.flush()) return fail(exit_code::problem, "cannot write " + out_path);
        return exit_code::done;
    } catch (const LedgerMissing& missing) {
        return fail(exit_code::bad_use, missing.what());
    } catch (const LedgerError& error) {
        return fail(exit_code::problem, error.what());
    }
}

int labels_command(const LedgerSelection& selection, const LabelOptions& options) {
    LabelLayout layout = options.layout;
    // The braces evaluate their calls from left to right, so the size and the page are in layout
    // before check_layout looks at it. The three calls are made before the loop starts, and the
    // first message in order is the one reported.
    for (const std::string& error : {parse_label_size(options.size, layout),
                                     parse_page(options.page, layout), check_layout(layout)})
        if (!error.empty()) return fail(exit_code::bad_use, error);
    // A tcp: address is a printer and not a file; the empty path passes refused_file.
    const std::string zpl_file = options.zpl.starts_with("tcp:") ? "" : options.zpl;
    for (const std::string& path : {zpl_file, options.sheet})
        if (auto refused = refused_file(path, options.force); !refused.empty())
            return fail(exit_code::bad_use, refused);
    Selected selected = select_packets(selection);
    if (!selected.error.empty()) return fail(selected.code, selected.error);
    // Records that are not counted packets get no label. The rest are moved out of
    // selected.packets, which must not be read after this loop.
    std::vector<LedgerPacket> packets;
    for (LedgerPacket& packet : selected.packets)
        if (is_counted_packet(packet.record)) packets.push_back(std::move(packet));
    if (packets.empty()) return fail(exit_code::problem, "no counted packets to label");
    if (auto refused = check_barcodes(packets, layout, options); !refused.empty())
        return fail(exit_code::bad_use, refused);
    // Set after check_barcodes, which has by now refused the labels or warned about the packets
    // whose Code 128 does not fit.
    layout.qr_only_fallback = true;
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
        // The file is written only when the PDF could be built. The assignment inside the
        // condition lets both failures leave their reason in error and share one return.
        if (!write_label_sheet(pdf, packets, layout, error) ||
            !(error = write_file(options.sheet, pdf.str())).empty())
            return fail(exit_code::problem, error);
    }
    // Goes to stderr, since with - the labels themselves are on stdout.
    std::cerr << packets.size() << (packets.size() == 1 ? " label" : " labels") << "\n";
    return exit_code::done;
}

namespace {

// Which packets: --run, --lot or --since, exactly one.
struct Selection {
    std::string ledger, lot, since;
    std::int64_t run = 0;
    CLI::Option* run_option = nullptr;

    // CLI11 stores the parsed values through references to these fields, so the object must stay
    // in place until parsing is over.
    void add_to(CLI::App& command) {
        run_option = command.add_option("--run", run, "one run of the ledger");
        auto* lot_option = command.add_option("--lot", lot, "one seed lot, in every run");
        auto* since_option =
            command.add_option("--since", since, "everything since a day (2026-12-25) or a time");
        auto* group = command.add_option_group("packets", "which packets");
        // Adding an existing option to a group moves it there, and the group then demands exactly
        // one of the three.
        group->add_option(run_option);
        group->add_option(lot_option);
        group->add_option(since_option);
        group->require_option(1);
        command.add_option("--ledger", ledger, ledger_option_text());
    }
    LedgerSelection selected() const {
        LedgerSelection out{ledger, std::nullopt, lot, since};
        // The option's count tells --run 0 from no --run, which the value alone cannot: run is 0
        // in both cases.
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
    // Parsing happens after this function has returned, so the flags live on the heap; the
    // callback's copy of the pointer keeps them alive.
    auto flags = std::make_shared<Flags>();
    auto* export_cmd =
        app.add_subcommand("export",
                           "write the ledger's packets for a lab's inventory: BrAPI seed lots and "
                           "their transactions, CSV or JSON lines");
    export_cmd->add_option("--format", flags->format, "brapi, csv or jsonl")
        ->required()
        ->check(CLI::IsMember({"brapi", "csv", "jsonl"}));
    flags->selection.add_to(*export_cmd);
    export_cmd->add_option("-o,--out", flags->out, "the file to write (default or -: stdout)");
    export_cmd->add_flag("--force", flags->force, "overwrite the --out file if it exists");
    // Called by CLI11 once the command's flags are parsed. result is held by reference, so the
    // caller's variable must outlive the parse.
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
    auto* zpl = labels_cmd->add_option(
        "--zpl", labels.zpl, "write ZPL to this file (- for stdout), or to tcp:HOST:9100");
    auto* sheet =
        labels_cmd->add_option("--sheet", labels.sheet, "write a PDF label sheet (- for stdout)");
    auto* output = labels_cmd->add_option_group("output", "where the labels go");
    output->add_option(zpl);
    output->add_option(sheet);
    // Exactly one of --zpl and --sheet on the command line, although labels_command can write both
    // in one call.
    output->require_option(1);
    labels_cmd->add_flag("--force", labels.force, "overwrite a label file that exists");
    labels_cmd->add_flag("--qr-fallback", labels.qr_fallback,
                         "a Code 128 too wide for the label: print the QR code alone");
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
