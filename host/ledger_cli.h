// The command line of export, labels and log: their options, and the call once one of them is
// chosen. Only the program's main includes it (the library does not link the parser).
#pragma once

#include <CLI/CLI.hpp>
#include <chrono>
#include <cmath>
#include <optional>

#include "host/export_commands.h"
#include "host/keypad_log.h"

namespace host {

// Joins the parser to the three commands. Call add_to before parsing and run after it: the options
// write straight into this object's members, so it must stay alive and in place in between.
// LineFlags needs add_to(CLI::App&) to declare its own options on the log command, and options()
// to give what log_command takes.
template <class LineFlags>
class LedgerCli {
  public:
    void add_to(CLI::App& app) {
        export_ = app.add_subcommand(
            "export",
            "write the ledger's packets for a lab's inventory: BrAPI seed lots and "
            "their transactions, CSV or JSON lines");
        export_->add_option("--format", format_, "brapi, csv or jsonl")
            ->required()
            ->check(CLI::IsMember({"brapi", "csv", "jsonl"}));
        // Each command has a Selection of its own, so the options of export and labels do not
        // write to the same variables.
        add_selection(*export_, export_selection_);
        export_->add_option("-o,--out", export_out_, "the file to write (default: stdout)");
        export_->add_flag("--force", export_force_, "overwrite the --out file if it exists");

        labels_cmd_ = app.add_subcommand(
            "labels",
            "print a label for each packet: ZPL to a file or a label printer, or a "
            "PDF sheet for an office printer");
        add_selection(*labels_cmd_, labels_selection_);
        auto* zpl = labels_cmd_->add_option("--zpl", labels_.zpl,
                                            "write ZPL to this file, or send it to tcp:HOST:9100");
        auto* sheet = labels_cmd_->add_option("--sheet", labels_.sheet, "write a PDF label sheet");
        // Both options must exist before they can be grouped. The group then demands exactly one
        // of them.
        labels_cmd_require(zpl, sheet);
        labels_cmd_->add_flag("--force", labels_.force, "overwrite a label file that exists");
        labels_cmd_->add_option("--size", labels_.size, "label size in mm, WIDTHxHEIGHT")
            ->default_val("50x25");
        labels_cmd_->add_option("--page", labels_.page, "the sheet's page: a4 or letter")
            ->default_val("a4");
        labels_cmd_->add_option("--columns", labels_.layout.columns,
                                "labels across the sheet (default: as many as fit)");
        labels_cmd_->add_option("--rows", labels_.layout.rows,
                                "labels down the sheet (default: as many as fit)");
        labels_cmd_->add_option("--gap", labels_.layout.gap_mm, "mm between labels on the sheet")
            ->default_val(0);
        labels_cmd_
            ->add_option("--dpmm", labels_.layout.dots_per_mm,
                         "the label printer's dots per mm: 8 (203 dpi) or 12 (300 dpi)")
            ->default_val(8);

        log_cmd_ = app.add_subcommand(
            "log",
            "record the lots the operator runs from the keypad: asks for each lot's "
            "report at the clean-out menu and keeps it in the ledger (Ctrl-C to end)");
        log_line_.add_to(*log_cmd_);
        log_cmd_->add_option("--ledger", log_.ledger,
                             "the ledger (default: " + Ledger::default_path() + ")");
        // Held in seconds as a double so that fractions work; run turns it into milliseconds.
        // Values outside 0.1 to 3600 are refused while parsing.
        log_cmd_->add_option("--interval", interval_s_, "seconds between queries")
            ->default_val(2)
            ->check(CLI::Range(0.1, 3600.0));
        log_cmd_->add_option("--lots", log_.lots, "end after this many lots (0: until Ctrl-C)")
            ->default_val(0)
            ->check(CLI::NonNegativeNumber);
        log_cmd_->add_option("--operator", log_.operator_name, "who runs the machine");
    }

    // seedhost run's packet ids and labels.
    static void add_run_options(CLI::App& run_cmd, RunOptions& run) {
        // Static because these options belong to another command and write to the caller's
        // RunOptions, which must outlive the parse. The default is the template already in run, so
        // the help text shows it and it is set in one place.
        run_cmd
            .add_option("--packet-id", run.packet_id_template,
                        "each packet's id: a template of {lot} {batch} {packet} {date}, a number "
                        "with a width as {packet:03} (a plan's packet_id column lists them "
                        "instead)")
            ->default_val(run.packet_id_template);
        run_cmd.add_option("--labels-to", run.labels_to,
                           "print each packet's label as it is recorded: a label printer's "
                           "tcp:HOST:9100");
        run_cmd.add_option_function<std::string>(
            "--label-size",
            [&run](const std::string& text) {
                // The text is parsed into a scratch layout, so run keeps its old size when the
                // parse fails. The ValidationError makes CLI11 report it like any other bad
                // option. Width and height alone are copied across.
                LabelLayout layout;
                if (auto error = parse_label_size(text, layout); !error.empty())
                    throw CLI::ValidationError("--label-size", error);
                run.label_width_mm = layout.width_mm;
                run.label_height_mm = layout.height_mm;
            },
            "label size in mm, WIDTHxHEIGHT (default 50x25)");
        run_cmd
            .add_option("--label-dpmm", run.label_dots_per_mm,
                        "the label printer's dots per mm: 8 (203 dpi) or 12 (300 dpi)")
            ->default_val(8);
    }

    // The chosen command's exit code; nothing when none of these was chosen.
    std::optional<int> run() {
        // A subcommand converts to true when it was given on the command line. These pointers are
        // null until add_to has run.
        if (*export_)
            return export_command(export_selection(), format_, export_out_, export_force_);
        if (*labels_cmd_) return labels_command(labels_selection(), labels_);
        if (*log_cmd_) {
            // Rounded rather than truncated: 2 becomes 2000 ms, and 0.1006 becomes 101 ms where
            // truncation would give 100.
            log_.interval = std::chrono::milliseconds(std::llround(interval_s_ * 1000));
            return log_command(log_line_.options(), log_);
        }
        return std::nullopt;
    }

  private:
    // What the parser fills in for export and labels, before selected turns it into a
    // LedgerSelection.
    struct Selection {
        std::string ledger, lot, since;
        std::int64_t run = 0;
        // Kept so that selected can ask whether --run was given; the number alone cannot tell an
        // explicit 0 from the initial value.
        CLI::Option* run_option = nullptr;
    };
    // The options are made on the command and then moved into a group that requires exactly one.
    // "--run 3" is accepted; "--run 3 --lot A" is refused, and so is giving none of the three.
    static void add_selection(CLI::App& command, Selection& selection) {
        selection.run_option = command.add_option("--run", selection.run, "one run of the ledger");
        auto* lot = command.add_option("--lot", selection.lot, "one seed lot, in every run");
        auto* since = command.add_option("--since", selection.since,
                                         "everything since a day (2026-12-25) or a time");
        auto* group = command.add_option_group("packets", "which packets");
        group->add_option(selection.run_option);
        group->add_option(lot);
        group->add_option(since);
        group->require_option(1);
        // Left outside the group, so naming a ledger does not count as choosing packets.
        command.add_option("--ledger", selection.ledger,
                           "the ledger (default: " + Ledger::default_path() + ")");
    }
    // An ungiven lot or since is passed on as an empty string, while an ungiven run is passed on
    // as an empty optional.
    static LedgerSelection selected(const Selection& selection) {
        LedgerSelection out{selection.ledger, std::nullopt, selection.lot, selection.since};
        if (selection.run_option->count() > 0) out.run = selection.run;
        return out;
    }
    LedgerSelection export_selection() const { return selected(export_selection_); }
    LedgerSelection labels_selection() const { return selected(labels_selection_); }
    void labels_cmd_require(CLI::Option* zpl, CLI::Option* sheet) {
        auto* group = labels_cmd_->add_option_group("output", "where the labels go");
        group->add_option(zpl);
        group->add_option(sheet);
        group->require_option(1);
    }

    // The parser owns the subcommands; these pointers just refer to them, so the CLI::App must
    // still exist when run is called.
    CLI::App* export_ = nullptr;
    std::string format_, export_out_;
    bool export_force_ = false;
    Selection export_selection_, labels_selection_;
    CLI::App* labels_cmd_ = nullptr;
    LabelOptions labels_;
    CLI::App* log_cmd_ = nullptr;
    LogOptions log_;
    LineFlags log_line_;
    double interval_s_ = 2;
};

}  // namespace host
