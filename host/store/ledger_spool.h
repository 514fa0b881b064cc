// A run's packets kept on this PC while its ledger (a server) cannot be reached: a SQLite file
// of their own, each packet committed before the run goes on, with the ledger and the run they
// belong to, and the run's end when it ended before the server came back. Delivered in order
// once the ledger answers again, by the run itself or later by `seedhost ledger sync`; each
// packet is delivered under its number in the run, so one given twice is kept once.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/store/ledger.h"

namespace host {

struct SpooledPacket {
    std::int64_t seq = 0;  // its number in the run
    std::int64_t lot = 0;  // the ledger's row id of its lot
    PacketRecord record;
};

// How a run ended while its ledger could not be reached.
struct SpooledEnd {
    std::string outcome;
    WallClock::time_point ended;
    std::vector<std::pair<std::int64_t, std::string>> lot_states;  // lot row id, state
};

class LedgerSpool {
  public:
    // $XDG_DATA_HOME/seedhost/spool (beside the default ledger).
    static std::string folder();
    // The spool file of `run` of the ledger `where`, in folder().
    static std::string file_for(const std::string& ledger_name, std::int64_t run);

    // Opens a spool, making it with its ledger and run when it is new. Held by this process
    // alone while it is open: another (a sync while the run still goes) is refused.
    LedgerSpool(const std::string& path, const std::string& ledger = {}, std::int64_t run = 0);
    ~LedgerSpool();
    LedgerSpool(const LedgerSpool&) = delete;
    LedgerSpool& operator=(const LedgerSpool&) = delete;

    const std::string& path() const { return path_; }
    // The ledger as the run was given it (never with a password: the ledger refuses one).
    const std::string& ledger() const { return ledger_; }
    std::int64_t run() const { return run_; }

    void add(const SpooledPacket& packet);
    std::vector<SpooledPacket> packets() const;
    std::size_t size() const;
    void set_end(const SpooledEnd& end);
    std::optional<SpooledEnd> end() const;

    // Delivers what it holds to `ledger`, in order: each packet removed from the spool once the
    // ledger has it, then the run's end. Throws LedgerError when the ledger refuses or goes
    // away; what was delivered until then stays delivered. The number of packets delivered.
    std::size_t deliver(Ledger& ledger);
    // True once nothing is left to deliver.
    bool empty() const { return size() == 0 && !end(); }
    // Removes the file (and its journal); only when empty.
    void remove_file();

  private:
    std::string path_;
    std::string ledger_;
    std::int64_t run_ = 0;
    std::unique_ptr<LedgerDb> db_;
    int lock_ = -1;
};

}  // namespace host
