// The ledger: every run, every lot of its plan and every packet seedhost has recorded, in one
// database that outlives any single run: a SQLite file on this PC, or a PostgreSQL server that
// the PCs of a lab share (the same schema, the same statements). Each packet is committed as it
// is recorded, so a kill, a full disk or a pulled cable loses at most the packet being written,
// never one already reported. Any number of seedhosts may write one ledger at once; packet ids
// are unique in the whole ledger, by its own constraint. The CSV and JSON-lines files are views
// of the same records.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/store/ledger_db.h"
#include "host/store/record.h"

namespace host {

namespace run_outcome {
constexpr const char* running = "running";    // its seedhost is counting it now
constexpr const char* complete = "complete";  // every packet of the plan recorded full
constexpr const char* stopped = "stopped";    // Ctrl-C, or the machine ended it
constexpr const char* failed = "failed";      // the line dropped, a write failed, its seedhost died
}  // namespace run_outcome

namespace lot_state {
constexpr const char* pending = "pending";  // not started
constexpr const char* running = "running";
constexpr const char* done = "done";
constexpr const char* stopped = "stopped";  // cut short
}  // namespace lot_state

struct LedgerRun {
    std::int64_t id = 0;
    std::string kind = "plan";  // "plan": seedhost run; "keypad": seedhost log
    WallClock::time_point started;
    std::optional<WallClock::time_point> ended;
    std::string line;
    std::string version;  // seedhost's
    std::string plan_file;
    std::string plan_sha256;
    std::string parameters;  // a JSON object: speed, gaps, sensitivity, seed type, ...
    std::string operator_name;
    std::string machine;
    std::string outcome = run_outcome::running;
    std::optional<std::int64_t> resumes;  // the run this one continues
    std::string host;                     // the PC's host name
    std::string origin;                   // copied from another ledger: "LEDGER run N"; else empty
};

struct LedgerLot {
    std::int64_t id = 0;   // the ledger's own row id
    std::int64_t run = 0;  // LedgerRun::id
    int position = 0;      // from 1, in the plan's order
    std::string lot;       // the plan's lot id
    std::string seed_type;
    int speed = 0;
    std::string gaps;
    std::string sensitivity;
    std::string state = lot_state::pending;
    // The plan's own columns for this lot, and for a keypad lot what the machine reported
    // (steps, packets of each size, seeds dumped, time) as a JSON object.
    std::vector<std::pair<std::string, std::string>> extra;
    std::string details;
    // The seeds the machine dumped once the lot's packets were done (the rest of the lot and
    // the seeds on their way), when the run dumped: seeds in = packets + dumped.
    std::optional<std::int64_t> dumped;
};

struct LedgerPacket {
    std::int64_t id = 0;
    std::int64_t run = 0;
    std::int64_t lot = 0;             // LedgerLot::id
    std::optional<std::int64_t> seq;  // its number in the run, from 1
    PacketRecord record;  // lot id, batch, packet, seeds, target, event, time, packet id, extra
    std::optional<PacketWeight> weight;  // none: not weighed
};

// A lot's packets as its listings count them: the full packets, and those cut short (a stop,
// a dump) apart.
struct LotTally {
    long packets = 0, seeds = 0;
    long cut_packets = 0, cut_seeds = 0;
    void add(const PacketRecord& packet);
};

// A seed lot's thousand-seed weight, from replicates of counted seeds weighed on a balance (or
// from packets weighed in a run): the latest for a lot id is the lot's.
struct LotWeight {
    std::string lot;  // the plan's lot id
    std::int64_t run = 0;
    int replicates = 0;  // weighings it stands on
    long seeds = 0;      // seeds in each replicate (0: packets of different sizes)
    double mean_g = 0;   // of a replicate
    double sd_g = 0;
    double cv_percent = 0;
    double tsw_g = 0;  // grams a thousand seeds weigh
    double seeds_per_gram = 0;
    bool within_limit = true;  // the CV within the limit it was counted against
    std::string balance_serial;
    WallClock::time_point time;
};

// A packet posted to a BrAPI server: the DbIds the server gave its seed lot and the transaction
// into it (empty until that is posted too).
struct BrapiPush {
    std::int64_t packet = 0;  // LedgerPacket::id
    std::string seed_lot_db_id;
    std::string transaction_db_id;
};

// How a command opens the ledger: to write it (made, with its folder, when it is not there), or
// to read what is there (never made: a path that names none is LedgerMissing).
enum class LedgerAccess { write, read };
class LedgerMissing : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct PacketFilter {
    std::optional<std::int64_t> run;
    std::optional<std::string> lot;  // the plan's lot id
    std::optional<WallClock::time_point> since;
    std::optional<std::int64_t> lot_row;  // LedgerLot::id
};

// The history's search: lots whose id holds `lot_part`, of runs started from `from` up to
// before `before`; the newest `most` of them.
struct LotSearch {
    std::string lot_part;
    std::optional<WallClock::time_point> from;
    std::optional<WallClock::time_point> before;
    std::size_t most = 500;
};

struct FoundLot {
    LedgerLot lot;
    LotTally tally;
    WallClock::time_point run_started;
    std::string machine;  // the run's
};

// The help of --ledger: what it takes, and the default.
std::string ledger_option_text();
// A run held by the process that counts it: an open-file lock on the run's byte of the file
// "LEDGER-runs" beside the ledger, let go when the hold ends or its process does, however it
// ends. A run the ledger marks running that no process holds lost its seedhost (a kill, a
// crash, a power cut): the ledger reads it as failed.
class RunHold {
  public:
    RunHold(const std::string& ledger_path, std::int64_t run);
    ~RunHold();
    RunHold(const RunHold&) = delete;
    RunHold& operator=(const RunHold&) = delete;
    bool taken() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

class Ledger {
  public:
    // Opens the database, creating it (and a file's folder) or bringing an older schema up to
    // date: a SQLite file's path, or a server (see names_server()). To read, only a file that
    // is there (a server's database is never made by seedhost).
    explicit Ledger(const std::string& where, LedgerAccess access = LedgerAccess::write);
    ~Ledger();
    Ledger(const Ledger&) = delete;
    Ledger& operator=(const Ledger&) = delete;

    // Reads the whole database through (SQLite's quick check): throws LedgerError naming the
    // damage, so that a run refuses a damaged ledger before it talks to the machine.
    void check() const;
    // The run's hold for the process that counts it; see RunHold.
    std::unique_ptr<RunHold> hold(std::int64_t run) const;

    // $XDG_DATA_HOME/seedhost/ledger.sqlite, else ~/.local/share/seedhost/ledger.sqlite.
    static std::string default_path();
    // The ledger a command uses: the one `given` (--ledger), else SEEDHOST_LEDGER, else the
    // default file.
    static std::string location(const std::string& given);
    // A file's path, or the server without its password; what messages call the ledger.
    const std::string& path() const;
    // As it was given, to open it again (it holds no password: the ledger refuses one).
    const std::string& where() const { return where_; }
    bool on_server() const { return on_server_; }

    // A transaction around several writes (a run's start, a copied run): all of them or none.
    // One begun inside another is part of it; a rollback undoes the outermost.
    void begin();
    void commit();
    void rollback() noexcept;

    std::int64_t begin_run(const LedgerRun& run);
    // Claims the packet ids a run is to give, all of them or none: refused (LedgerError,
    // duplicate) naming the first id that another run holds, unless that run is one of `ours`
    // (the runs this one continues). Two PCs that claim one id at once: one of them is refused.
    void claim_packet_ids(std::int64_t run, const std::vector<std::string>& ids,
                          const std::vector<std::int64_t>& ours = {});
    void end_run(std::int64_t run, const std::string& outcome, WallClock::time_point ended);
    std::int64_t add_lot(const LedgerLot& lot);
    void set_lot_state(std::int64_t lot, const std::string& state, const std::string& details = {});
    void set_lot_dumped(std::int64_t lot, long seeds);
    // Committed before it returns. Refused (LedgerError) when its packet id is already taken.
    // With `seq` (its number in the run) a packet given again is not stored twice: its row's
    // id is returned, so that a packet whose commit may or may not have reached the server can
    // be delivered again.
    std::int64_t add_packet(std::int64_t run, std::int64_t lot, const PacketRecord& record,
                            std::optional<std::int64_t> seq = {});
    // Given to a packet, or claimed by a run other than those of `claimed_by_us` (a run and
    // the runs it continues).
    bool packet_id_taken(const std::string& packet_id,
                         const std::vector<std::int64_t>& claimed_by_us = {}) const;
    // How this connection keeps what it commits, as the database reads it back: "wal full"
    // (a SQLite file's journal mode, then the sync level); "server" for a server's ledger.
    std::string durability() const;
    // A packet's weight (`packet`: LedgerPacket::id), committed before it returns; a packet
    // weighed again keeps the latest.
    void add_weight(std::int64_t packet, const PacketWeight& weight);
    // The weights of the packets `filter` picks, by LedgerPacket::id.
    std::vector<std::pair<std::int64_t, PacketWeight>> weights(
        const PacketFilter& filter = {}) const;
    void add_lot_weight(const LotWeight& weight);
    // The latest thousand-seed weight of each lot id (or of `lot` alone), by lot id.
    std::vector<LotWeight> lot_weights(std::optional<std::string> lot = {}) const;

    // A run marked running that no process holds comes back failed.
    std::vector<LedgerRun> runs() const;
    std::optional<LedgerRun> run(std::int64_t id) const;
    // The newest run that did not complete and no process is counting, for --resume.
    std::optional<LedgerRun> last_unfinished_run() const;
    std::vector<LedgerLot> lots(std::optional<std::int64_t> run = {}) const;
    std::optional<LedgerLot> lot(std::int64_t id) const;
    // Whether a lot of that id (the plan's) is in the ledger.
    bool has_lot_id(const std::string& lot) const;
    // Every listing below costs what it gives, not what the ledger holds: the counts come from
    // the totals kept with each packet, the packets through the indexes.
    // The packets of each lot (by LedgerLot::id), of one run or of all.
    std::map<std::int64_t, LotTally> lot_tallies(std::optional<std::int64_t> run = {}) const;
    // The packets of each run that has any, full and cut short.
    std::map<std::int64_t, long> packets_per_run() const;
    // The newest lots the search finds, oldest first.
    std::vector<FoundLot> search_lots(const LotSearch& search) const;
    // The runs that resume `run`, oldest first.
    std::vector<std::int64_t> runs_resuming(std::int64_t run) const;
    // The newest `most` runs, oldest first.
    std::vector<LedgerRun> newest_runs(std::size_t most) const;
    std::vector<LedgerPacket> packets(const PacketFilter& filter = {}) const;
    // The same packets one at a time, in the same order, none kept: an export of any size
    // holds one packet in memory.
    void for_each_packet(const PacketFilter& filter,
                         const std::function<void(const LedgerPacket&)>& use) const;

    // The work the ledger's statements have done so far, in steps of the database's machine (a
    // SQLite file's; 0 on a server, which does not say): a test holds a listing to what it
    // gives by it, whatever else the ledger holds.
    std::uint64_t query_steps() const;

    // What has gone to a BrAPI server (by its base URL), each committed as the server answers.
    void record_seed_lot_pushed(std::int64_t packet, const std::string& server,
                                const std::string& seed_lot_db_id);
    void record_transaction_pushed(std::int64_t packet, const std::string& server,
                                   const std::string& transaction_db_id);
    std::vector<BrapiPush> brapi_pushes(const std::string& server) const;

    // The packet ids `run` has claimed.
    std::vector<std::string> claimed_ids(std::int64_t run) const;
    // The run copied here from `origin` (see LedgerRun::origin), if it was.
    std::optional<std::int64_t> copied_run(const std::string& origin) const;

  private:
    // The packet's row, or nothing when its run already holds its number.
    std::optional<std::int64_t> insert_packet(std::int64_t run, std::int64_t lot,
                                              const PacketRecord& record,
                                              std::optional<std::int64_t> seq);
    // Into its lot's and its run's totals.
    void count_packet(std::int64_t run, std::int64_t lot, const PacketRecord& record);
    // Running only while a process holds it.
    LedgerRun as_held(LedgerRun run) const;
    std::string where_;
    std::unique_ptr<LedgerDb> db_;
    bool on_server_ = false;
    int depth_ = 0;  // transactions begun and not ended
};

}  // namespace host
