// export and labels: the ledger's packets out to other systems and onto labels.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "host/store/labels.h"

namespace host {

// Which packets: one run, one seed lot (in every run), or everything since a day.
struct LedgerSelection {
    std::string ledger;  // empty: Ledger::location()
    std::optional<std::int64_t> run;
    std::string lot;
    std::string since;
};

struct LabelOptions {
    std::string zpl;    // a file, or tcp:HOST:PORT for a label printer
    std::string sheet;  // a PDF file
    std::string size = "50x25";
    std::string page = "a4";
    LabelLayout layout;  // columns, rows, gap, dots per mm; the size and page from the texts
    bool force = false;  // overwrite an existing file
    // A Code 128 that a larger label would make readable: the QR code alone instead of a
    // refusal.
    bool qr_fallback = false;
};

// The filter of the packets selected; empty, or why the selection names nothing in the ledger
// (an unknown run or lot, a --since that is no time).
std::string selection_filter(const Ledger& ledger, const LedgerSelection& selection,
                             PacketFilter& filter);

// An existing file is refused (exit 2, nothing written) unless `force`: the name may be that of
// a record the user keeps.
int export_command(const LedgerSelection& selection, const std::string& format,
                   const std::string& out_path, bool force = false);
int labels_command(const LedgerSelection& selection, const LabelOptions& options);

}  // namespace host
