#include "host/run/packet_tagger.h"

#include "host/store/exports.h"

namespace host {

std::string PacketTagger::assign_ids(const EngineSettings& settings, const Plan& plan,
                                     const Ledger* ledger, std::optional<std::int64_t> resumes) {
    std::string error;
    const auto ids = PacketIdTemplate::parse(settings.packet_id_template, error);
    if (!ids) return "--packet-id: " + error;
    std::vector<IdBatch> batches;
    for (const PlannedBatch& planned : plan.batches)
        batches.push_back({planned.lot, planned.batch.packets, planned.packet_ids});
    // The ids the runs this one continues gave already, and the day the first of them began.
    std::set<std::string> ours;
    auto started = WallClock::now();
    continued_.clear();
    for (auto id = resumes; ledger && id;) {
        continued_.push_back(*id);
        PacketFilter filter;
        filter.run = *id;
        for (const LedgerPacket& packet : ledger->packets(filter))
            ours.insert(packet.record.packet_id);
        const auto run = ledger->run(*id);
        if (run) started = run->started;
        id = run ? run->resumes : std::nullopt;
    }
    return ids_.assign(
        batches, *ids, started,
        [this, ledger](const std::string& id) {
            std::vector<std::int64_t> ours = continued_;
            if (own_run_) ours.push_back(own_run_);
            try {
                return ledger && ledger->packet_id_taken(id, ours);
            } catch (const LedgerError& error) {
                // The ledger's server away mid-run: a planned id is the run's own by its claim,
                // and an id given again (a re-count's -2) meets the ledger's constraint when
                // the packet is delivered.
                if (error.unreachable()) return false;
                throw;
            }
        },
        [&ours](const std::string& id) { return ours.contains(id); });
}

std::string PacketTagger::check_printer(const EngineSettings& settings) {
    printer_ = settings.labels_to;
    if (printer_.empty()) return "";
    layout_ = settings.label;
    // A label that cannot wait for a larger size: its QR code alone, and the run says so.
    layout_.qr_only_fallback = true;
    if (auto error = check_layout(layout_); !error.empty()) return "--label-size: " + error;
    if (auto error = send_to_printer(printer_, ""); !error.empty())
        return "the label printer: " + error;
    return "";
}

std::string PacketTagger::tag(PacketRecord& record) {
    record.packet_id = ids_.id_for(record.lot, record.batch, record.packet);
    if (printer_.empty() || !is_counted_packet(record)) return "";
    if (auto error = send_to_printer(printer_, zpl_label(record, layout_)); !error.empty())
        return "the label of " + record.packet_id + " was not printed: " + error;
    if (auto why = check_code128(record.packet_id, layout_); !why.empty())
        return "the label of " + record.packet_id + " has its QR code alone: " + why;
    return "";
}

}  // namespace host
