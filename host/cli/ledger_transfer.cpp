// seedhost ledger sync and seedhost ledger copy: packets moved from one store to another. sync
// delivers the spools that runs left while their ledger's server could not be reached; copy
// takes every run of one ledger into another (a PC's SQLite file into the lab's server, or
// back), each run under a new number that the copy names and keeps beside it.
#include <algorithm>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>

#include "host/cli/connection.h"
#include "host/cli/flags.h"
#include "host/cli/subcommands.h"
#include "host/store/ledger.h"
#include "host/store/ledger_spool.h"

namespace host {

namespace {

// The spool files of `folder`, sorted by path because a directory lists its entries in no set
// order. A folder that is missing or cannot be opened sets `error` instead of throwing, and the
// list stays empty; sync then says there is nothing to deliver.
std::vector<std::string> spools_in(const std::string& folder) {
    std::vector<std::string> files;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        if (entry.path().extension() == ".sqlite" && entry.is_regular_file())
            files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace

// Each spool is handled by itself: a LedgerError ends the work on that file alone, the loop goes
// on with the next, and the exit code stays at problem even when later spools are delivered. With
// files given, the spool folder is not searched.
int sync_command(const std::vector<std::string>& given, const std::string& ledger_only) {
    const std::vector<std::string> files = given.empty() ? spools_in(LedgerSpool::folder()) : given;
    if (files.empty()) {
        std::cout << "no spool to deliver in " << LedgerSpool::folder() << "\n";
        return exit_code::done;
    }
    int code = exit_code::done;
    for (const std::string& file : files) {
        try {
            LedgerSpool spool(file);
            // The comparison is of the names as text, and --ledger arrives here as typed, so
            // another spelling of the same place does not match. A spool passed over this way does
            // not change the exit code.
            if (!ledger_only.empty() && spool.ledger() != ledger_only) {
                std::cout << file << ": for another ledger, left as it is\n";
                continue;
            }
            Ledger ledger(spool.ledger());
            const std::size_t delivered = spool.deliver(ledger);
            // The file may go only after deliver() has returned: when that throws, this line is
            // skipped and the spool is still there for the next sync.
            spool.remove_file();
            std::cout << file << ": " << delivered << " packets of run " << spool.run()
                      << " delivered to " << ledger.path() << "\n";
        } catch (const LedgerError& error) {
            std::cerr << "seedhost: " << file << ": " << error.what() << "; the spool is kept\n";
            code = exit_code::problem;
        }
    }
    return code;
}

namespace {

// One run and what belongs to it, into `to` as a new run in one transaction. Its new number.
std::int64_t copy_run(const Ledger& from, Ledger& to, const LedgerRun& run,
                      const std::string& origin, std::map<std::int64_t, std::int64_t>& runs) {
    LedgerRun copy = run;
    copy.origin = origin;
    // `resumes` is a run number of the source ledger, which in `to` may be no run or a different
    // one. It stays empty unless the loop below finds the new number.
    copy.resumes.reset();
    std::vector<std::int64_t> chain;
    // Walks back through the runs this one resumes, nearest first, up to the first without a
    // number in `to`. Say run 8 resumes 5, which resumes 3, and `runs` holds 5 -> 12 and 3 -> 11:
    // the copy resumes 12 and the chain is 12, 11. Were 5 not in `runs`, both would stay empty,
    // even with 3 there.
    for (auto earlier = run.resumes; earlier && runs.count(*earlier);) {
        if (!copy.resumes) copy.resumes = runs[*earlier];
        chain.push_back(runs[*earlier]);
        const auto before = from.run(*earlier);
        earlier = before ? before->resumes : std::nullopt;
    }
    const auto packets = [&] {
        PacketFilter filter;
        filter.run = run.id;
        return from.packets(filter);
    }();
    // An id can be both claimed and on a packet; the set hands it over once. A claimed id that no
    // packet bears is taken along too.
    std::set<std::string> ids;
    for (const std::string& id : from.claimed_ids(run.id)) ids.insert(id);
    for (const LedgerPacket& packet : packets)
        if (!packet.record.packet_id.empty()) ids.insert(packet.record.packet_id);
    // begin() stands outside the try, so that rollback() runs only for a transaction that was
    // begun.
    to.begin();
    try {
        const std::int64_t id = to.begin_run(copy);
        // Packets name their lot by its number in the source ledger, so the lots go in first and
        // leave their new numbers here: with lot 7 added as 42, the packets of lot 7 are added
        // under 42.
        std::map<std::int64_t, std::int64_t> lots;
        for (LedgerLot lot : from.lots(run.id)) {
            const std::int64_t old = lot.id;
            lot.run = id;
            lots[old] = to.add_lot(lot);
        }
        to.claim_packet_ids(id, {ids.begin(), ids.end()}, chain);
        for (const LedgerPacket& packet : packets)
            to.add_packet(id, lots[packet.lot], packet.record, packet.seq);
        to.commit();
        // Noted only after the commit, so that no later run is linked to a number that was rolled
        // back.
        runs[run.id] = id;
        return id;
    } catch (...) {
        // Whatever was thrown, nothing of a half-copied run stays in `to`. A LedgerError is then
        // reported by copy_command, which goes on with the next run.
        to.rollback();
        throw;
    }
}

}  // namespace

int copy_command(const std::string& from_where, const std::string& to_where) {
    try {
        const Ledger from(from_where);
        Ledger to(to_where);
        if (from.path() == to.path())
            return fail(exit_code::bad_use, "--from and --to are the same ledger");
        std::map<std::int64_t, std::int64_t> runs;  // run in `from` -> run in `to`
        int code = exit_code::done;
        std::size_t copied = 0, kept = 0;
        // A run finds the one it resumes in `runs` only if that one came earlier in this loop, so
        // the links depend on the order from.runs() gives.
        for (const LedgerRun& run : from.runs()) {
            // A run copied here before is not copied twice; one that came from here goes back
            // to the run it came from.
            const std::string origin =
                run.origin.empty() ? from.path() + " run " + std::to_string(run.id) : run.origin;
            // A copy of a copy keeps its first origin: run 3 of a.sqlite, copied to b and from b
            // to c, is still "a.sqlite run 3" in c, and a later copy from a to c finds it there.
            std::optional<std::int64_t> there = to.copied_run(origin);
            const std::string home = to.path() + " run ";
            if (!there && origin.starts_with(home)) {
                // What follows the prefix is the run's number in `to`: "lab.sqlite run 12" gives
                // 12. If `to` no longer holds that run, it is copied like a new one.
                const std::int64_t own = std::atoll(origin.c_str() + home.size());
                if (to.run(own)) there = own;
            }
            if (there) {
                // A run that is there already still enters the map, so that later runs resuming it
                // are linked to it.
                runs[run.id] = *there;
                ++kept;
                continue;
            }
            try {
                const std::int64_t id = copy_run(from, to, run, origin, runs);
                std::cout << "run " << run.id << " -> run " << id << "\n";
                ++copied;
            } catch (const LedgerError& error) {
                std::cerr << "seedhost: run " << run.id << " not copied: " << error.what() << "\n";
                code = exit_code::problem;
            }
        }
        std::cout << copied << " runs copied from " << from.path() << " to " << to.path();
        if (kept) std::cout << "; " << kept << " were there already";
        std::cout << "\n";
        return code;
    } catch (const LedgerError& error) {
        // Reached when a ledger cannot be opened or a lookup outside copy_run fails; a single run
        // that fails to copy gives exit code problem instead.
        return fail(exit_code::bad_use, error.what());
    }
}

void add_ledger_transfer_commands(CLI::App& app, int& result) {
    auto* group = app.add_subcommand(
        "ledger", "move packets between ledgers: deliver spools, copy a ledger into another");
    group->require_subcommand(1);

    struct SyncFlags {
        std::vector<std::string> files;
        std::string ledger;
    };
    // The options write into these fields when the command line is parsed, after this function has
    // returned; the callback's shared_ptr keeps them alive until then. `result` is held by
    // reference and must outlive the parse.
    auto sync_flags = std::make_shared<SyncFlags>();
    auto* sync = group->add_subcommand(
        "sync",
        "deliver the packets that runs kept on this PC while their ledger's server could not be "
        "reached (every spool in seedhost/spool beside the default ledger, or the files given), "
        "in order, each once");
    sync->add_option("spools", sync_flags->files, "spool files (default: every one)");
    sync->add_option("--ledger", sync_flags->ledger,
                     "only the spools of this ledger (each spool names its own)");
    sync->callback(
        [sync_flags, &result] { result = sync_command(sync_flags->files, sync_flags->ledger); });

    struct CopyFlags {
        std::string from, to;
    };
    auto copy_flags = std::make_shared<CopyFlags>();
    auto* copy = group->add_subcommand(
        "copy",
        "copy every run of one ledger into another (SQLite file or PostgreSQL server, either "
        "way): each run gets a new number in the other ledger, said as it is copied; its "
        "packet ids stay; a run copied before is not copied again");
    copy->add_option("--from", copy_flags->from, "the ledger copied")->required();
    copy->add_option("--to", copy_flags->to, "the ledger it goes into")->required();
    copy->callback([copy_flags, &result] {
        // --from goes through Ledger::location() first, while --to is used as typed.
        result = copy_command(Ledger::location(copy_flags->from), copy_flags->to);
    });
}

}  // namespace host
