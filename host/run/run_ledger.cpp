/*
 * Enters a run in the ledger and turns each LedgerError it catches into a returned text or a news
 * line, so callers check strings. begin() must come first: it fills the run's id and the map from
 * lot name to ledger row that add(), dumped() and end() look up. Packets go straight to the ledger
 * until one finds it unreachable; from then on they pass through the spool, which add() and end()
 * try to empty. Once a delivery succeeds, the spool is dropped and packets go direct again.
 */
#include "host/run/run_ledger.h"

#include <unistd.h>

namespace host {

std::string this_host() {
    char name[256] = {};
    // One byte less than the array is offered, so the last of the 256 stays zero and ends the
    // string even if a long name is cut off.
    if (::gethostname(name, sizeof name - 1) != 0) return "";
    return name;
}

// Writes the run, its lots and the claim on the packet ids in one transaction. A LedgerError comes
// back as text; any other exception still undoes the transaction, then passes on to the caller.
std::string RunLedger::begin(const Plan& plan, const std::vector<std::string>& ids,
                             const std::vector<std::int64_t>& ours) {
    if (!ledger_) return "";
    try {
        run_.started = WallClock::now();
        if (run_.host.empty()) run_.host = this_host();
        ledger_->begin();
        try {
            run_.id = ledger_->begin_run(run_);
            int position = 0;
            for (const PlannedLot& planned : plan.lots) {
                LedgerLot lot;
                lot.run = run_.id;
                lot.position = ++position;
                lot.lot = planned.lot;
                lot.seed_type = planned.settings.seed_type;
                lot.speed = planned.settings.speed;
                lot.gaps = planned.settings.gaps;
                lot.sensitivity = planned.settings.sensitivity;
                lot.extra = plan.batches[planned.first_batch].extra;
                lots_[planned.lot] = ledger_->add_lot(lot);
            }
            // Claimed before the commit, so that a refused id takes the run and its lots back with
            // it.
            ledger_->claim_packet_ids(run_.id, ids, ours);
            ledger_->commit();
            // Held by this process until the run ends: a run nobody holds is not running.
            hold_ = ledger_->hold(run_.id);
        } catch (...) {
            ledger_->rollback();
            // With the id at 0, dumped() and end() do nothing for a run that never began.
            run_.id = 0;
            lots_.clear();
            throw;
        }
    } catch (const LedgerError& error) {
        return error.what();
    }
    return "";
}

std::string RunLedger::add(const PacketRecord& record) {
    // Cleared first, so that a packet that is spooled or refused cannot leave the previous
    // packet's row to be given the next weight.
    last_packet_ = 0;
    if (!ledger_) return "";
    // The number rises from 1 with each packet, whichever way it goes, and is the same in a direct
    // add as in the spool.
    const SpooledPacket packet{++seq_, lots_[record.lot], record};
    // While packets wait in the spool a new one goes in behind them, so that the ledger gets
    // them in order.
    if (spooled_ > 0) {
        if (auto error = spool(packet); !error.empty()) return error;
        // The new packet is already in the spool, so it goes along with this delivery, and a
        // failed try loses nothing.
        try_delivery();
        return "";
    }
    try {
        last_packet_ = ledger_->add_packet(run_.id, packet.lot, record, packet.seq);
        return "";
    } catch (const LedgerError& error) {
        // Only an outage leads to the spool; a refused packet is reported to the caller at once.
        if (!error.unreachable()) return error.what();
        if (auto lost = spool(packet); !lost.empty()) return lost;
        news_.push_back("the ledger cannot be reached: " + std::string(error.what()));
        news_.push_back("the run goes on, its packets kept in " + spool_->path() +
                        " until the ledger answers again");
        // Starts the wait before the first retry: with the default 1000 ms, a packet 400 ms later
        // is only spooled, while one 1200 ms later also tries delivery.
        last_try_ = Clock::now();
        return "";
    }
}

std::string RunLedger::add_weight(std::int64_t packet, const PacketWeight& weight) {
    if (!ledger_ || packet == 0) return "";
    try {
        ledger_->add_weight(packet, weight);
    } catch (const LedgerError& error) {
        return error.what();
    }
    return "";
}

std::string RunLedger::news() {
    std::string all;
    for (const std::string& item : news_) all += (all.empty() ? "" : "\n") + item;
    news_.clear();
    return all;
}

void RunLedger::open_spool() {
    if (!spool_)
        spool_ = std::make_unique<LedgerSpool>(LedgerSpool::file_for(ledger_->path(), run_.id),
                                               ledger_->where(), run_.id);
}

std::string RunLedger::spool(const SpooledPacket& packet) {
    try {
        open_spool();
        spool_->add(packet);
        ++spooled_;
        return "";
    } catch (const LedgerError& error) {
        return "the ledger " + ledger_->path() +
               " cannot be reached and the spool cannot keep the packet: " + error.what();
    }
}

// No timer runs here: a try happens only when add() or end() calls. An outage leaves the spool for
// a later try, while a refusal sets refused_, which stops further tries even with `now`.
bool RunLedger::try_delivery(bool now) {
    if (!spool_) return true;
    if (refused_) return false;
    const auto time = Clock::now();
    if (!now && time - last_try_ < retry_every_) return false;
    last_try_ = time;
    try {
        const std::size_t delivered = spool_->deliver(*ledger_);
        spooled_ = 0;
        news_.push_back("the ledger " + ledger_->path() + " answers again: " +
                        std::to_string(delivered) + " packets from the spool delivered");
        spool_->remove_file();
        spool_.reset();
        return true;
    } catch (const LedgerError& error) {
        try {
            // Counted afresh, since the delivery may have got part of the way before it failed.
            spooled_ = spool_->size();
        } catch (const LedgerError&) {
        }
        // A refusal is no outage: trying again would be refused again. The spool is left for
        // `seedhost ledger sync` once the cause is seen to.
        if (!error.unreachable()) {
            refused_ = true;
            news_.push_back(std::string(error.what()) + "; the spool " + spool_->path() +
                            " keeps the rest");
        }
        return false;
    }
}

std::string RunLedger::dumped(const std::string& lot, long seeds) {
    if (!ledger_ || run_.id == 0) return "";
    try {
        ledger_->set_lot_dumped(lots_[lot], seeds);
    } catch (const LedgerError& error) {
        return error.what();
    }
    return "";
}

std::string RunLedger::end(const std::string& outcome, const Plan& plan,
                           const std::vector<PacketRecord>& kept) {
    if (!ledger_ || run_.id == 0) return "";
    // However the end goes, this process holds the run no longer.
    struct Release {
        // A reference to the member, so that each return below, early or late, resets hold_
        // itself.
        std::unique_ptr<RunHold>& hold;
        ~Release() { hold.reset(); }
    } release{hold_};
    std::map<std::string, long> planned, full, any;
    for (const PlannedBatch& batch : plan.batches) planned[batch.lot] += batch.batch.packets;
    for (const PacketRecord& record : kept) {
        ++any[record.lot];
        if (record.event == "full") ++full[record.lot];
    }
    SpooledEnd ending{outcome, WallClock::now(), {}};
    // With 3 packets planned for a lot, 3 full ones make it done, 2 full ones or a single one that
    // is not full make it stopped, and none leaves it pending.
    for (const auto& [lot, id] : lots_)
        ending.lot_states.emplace_back(id, full[lot] >= planned[lot] ? lot_state::done
                                           : any[lot] > 0            ? lot_state::stopped
                                                                     : lot_state::pending);
    // The last chance in this run, so the retry interval is passed over. Success resets spool_,
    // which is why it is tested again below.
    if (spool_) try_delivery(true);
    if (!spool_) {
        try {
            for (const auto& [id, state] : ending.lot_states) ledger_->set_lot_state(id, state);
            ledger_->end_run(run_.id, ending.outcome, ending.ended);
            return "";
        } catch (const LedgerError& error) {
            // An outage part way through falls to the spool below, which is given all the lot
            // states again along with the end.
            if (!error.unreachable()) return error.what();
        }
    }
    // The ledger is away: the run's end waits in the spool with its packets.
    try {
        // Makes the spool if no packet needed one, as when the ledger goes away only at the end of
        // the run.
        open_spool();
        spool_->set_end(ending);
        news_.push_back("the ledger " + ledger_->path() + " cannot be reached: " +
                        std::to_string(spooled_) + " packets and the run's end wait in " +
                        spool_->path() + "; seedhost ledger sync delivers them");
        return "";
    } catch (const LedgerError& error) {
        return "the end of run " + std::to_string(run_.id) +
               " is not in the ledger: " + error.what();
    }
}

}  // namespace host
