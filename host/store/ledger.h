// The ledger: every run, every lot of its plan and every packet seedhost has recorded, in one
// SQLite database that outlives any single run. Each packet is committed as it is recorded
// (WAL journal, synchronous FULL), so a kill, a full disk or a pulled cable loses at most the
// packet being written, never one already reported. Two seedhost processes may write one ledger
// at once (each waits for the other's write). The CSV and JSON-lines files are views of the
// same records.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/store/record.h"

namespace host {

// Anything the database refused: opening, a migration, a write. The message says what and why.
class LedgerError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

namespace run_outcome {
constexpr const char* running = "running";    // still going, or its seedhost died
constexpr const char* complete = "complete";  // every packet of the plan recorded full
constexpr const char* stopped = "stopped";    // Ctrl-C, or the machine ended it
constexpr const char* failed = "failed";      // the line dropped, a write failed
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
};

struct LedgerPacket {
    std::int64_t id = 0;
    std::int64_t run = 0;
    std::int64_t lot = 0;  // LedgerLot::id
    PacketRecord record;   // lot id, batch, packet, seeds, target, event, time, packet id, extra
    std::optional<PacketWeight> weight;  // none: not weighed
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
};

class Ledger {
  public:
    // Opens the database, creating it (and its folder) or bringing an older schema up to date;
    // to read, only a ledger that is there.
    explicit Ledger(const std::string& path, LedgerAccess access = LedgerAccess::write);
    ~Ledger();
    Ledger(const Ledger&) = delete;
    Ledger& operator=(const Ledger&) = delete;

    // $XDG_DATA_HOME/seedhost/ledger.sqlite, else ~/.local/share/seedhost/ledger.sqlite.
    static std::string default_path();
    const std::string& path() const { return path_; }

    std::int64_t begin_run(const LedgerRun& run);
    void end_run(std::int64_t run, const std::string& outcome, WallClock::time_point ended);
    std::int64_t add_lot(const LedgerLot& lot);
    void set_lot_state(std::int64_t lot, const std::string& state, const std::string& details = {});
    // Committed before it returns. Refused (LedgerError) when its packet id is already taken.
    std::int64_t add_packet(std::int64_t run, std::int64_t lot, const PacketRecord& record);
    bool packet_id_taken(const std::string& packet_id) const;
    // A packet's weight (`packet`: LedgerPacket::id), committed before it returns; a packet
    // weighed again keeps the latest.
    void add_weight(std::int64_t packet, const PacketWeight& weight);
    // The weights of the packets `filter` picks, by LedgerPacket::id.
    std::vector<std::pair<std::int64_t, PacketWeight>> weights(
        const PacketFilter& filter = {}) const;
    void add_lot_weight(const LotWeight& weight);
    // The latest thousand-seed weight of each lot id (or of `lot` alone), by lot id.
    std::vector<LotWeight> lot_weights(std::optional<std::string> lot = {}) const;

    std::vector<LedgerRun> runs() const;
    std::optional<LedgerRun> run(std::int64_t id) const;
    // The newest run that did not complete, for --resume.
    std::optional<LedgerRun> last_unfinished_run() const;
    std::vector<LedgerLot> lots(std::optional<std::int64_t> run = {}) const;
    std::vector<LedgerPacket> packets(const PacketFilter& filter = {}) const;

    // What has gone to a BrAPI server (by its base URL), each committed as the server answers.
    void record_seed_lot_pushed(std::int64_t packet, const std::string& server,
                                const std::string& seed_lot_db_id);
    void record_transaction_pushed(std::int64_t packet, const std::string& server,
                                   const std::string& transaction_db_id);
    std::vector<BrapiPush> brapi_pushes(const std::string& server) const;

  private:
    struct Db;
    std::string path_;
    Db* db_ = nullptr;
};

}  // namespace host
