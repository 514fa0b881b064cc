// The weigher in a run against a balance that answers from what lies on its pan: which packets
// it takes, that a packet's weight is read only once it has left the end valve and lies on the
// pan stable, that the pan must be cleared between two packets, and that a balance at fault
// gives a reason and no weight. Time passes only when the weigher's balance waits.
#include "host/run/weigher.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

namespace host {
namespace {

using std::chrono::milliseconds;

struct FakeTime {
    BalanceLink::Clock::time_point now{};
    BalanceLink::Timing timing() {
        return {[this] { return now; }, [this](milliseconds span) { now += span; }};
    }
};

// A balance: SI and S answer with the pan's load, S busy while `settling` asks are left.
class PanLine : public Line {
  public:
    explicit PanLine(FakeTime& time) : Line("tcp:127.0.0.1:4306"), time_(time) {}
    bool write(std::string_view bytes) override {
        char reply[64];
        if (fault == "garbage") {
            waiting_ += "#?~\r\n";
        } else if (fault == "over") {
            waiting_ += "S +\r\n";
        } else if (bytes == "S\r\n" && settling > 0) {
            --settling;
            waiting_ += "S I\r\n";
        } else {
            std::snprintf(reply, sizeof reply, "S %c %10.3f g\r\n", bytes == "S\r\n" ? 'S' : 'D',
                          pan);
            waiting_ += reply;
        }
        return true;
    }
    std::string read(int timeout_ms) override {
        if (waiting_.empty()) time_.now += milliseconds(timeout_ms);
        return std::exchange(waiting_, {});
    }
    double pan = 0;
    int settling = 0;
    std::string fault;

  private:
    std::string waiting_;
    FakeTime& time_;
};

PacketRecord full(int packet) {
    PacketRecord record;
    record.lot = "W";
    record.batch = 1;
    record.packet = packet;
    record.seeds = 50;
    record.target = 50;
    record.event = "full";
    record.packet_id = "W-1-" + std::to_string(packet);
    return record;
}

class Weighing : public ::testing::Test {
  protected:
    Weighing() {
        auto owned = std::make_unique<PanLine>(time);
        line = owned.get();
        balance = std::make_unique<BalanceLink>(std::move(owned), time.timing());
    }
    Weigher weigher(WeighSettings settings = each()) {
        return Weigher(*balance, settings, "B-1", time.timing());
    }
    static WeighSettings each() {
        WeighSettings settings;
        settings.mode = WeighSettings::Mode::each;
        return settings;
    }
    // Looks at the pan until something comes back, within `looks`.
    std::optional<Weigher::Weighed> look(Weigher& w, int looks = 5) {
        for (int i = 0; i < looks; ++i)
            if (auto done = w.look()) return done;
        return std::nullopt;
    }
    // The machine's Empty on the slide's first pass; its count frames between keep the run
    // of Empties one taking out, the next packet's Full ends it.
    void taken_out(Weigher& w) {
        w.heard(StatusFrame{"Empty"});
        w.heard(CountFrame{});
        w.heard(StatusFrame{"Empty"});
        w.heard(StatusFrame{"Full"});
    }
    FakeTime time;
    PanLine* line = nullptr;
    std::unique_ptr<BalanceLink> balance;
};

TEST_F(Weighing, EachOrEveryNthFullPacketFromTheFirst) {
    const struct {
        WeighSettings::Mode mode;
        int every;
        const char* picked;  // of twelve full packets
    } cases[] = {
        {WeighSettings::Mode::each, 1, "xxxxxxxxxxxx"},
        {WeighSettings::Mode::sample, 1, "xxxxxxxxxxxx"},
        {WeighSettings::Mode::sample, 3, "x..x..x..x.."},
        {WeighSettings::Mode::sample, 5, "x....x....x."},
        {WeighSettings::Mode::none, 1, "............"},
    };
    for (const auto& c : cases) {
        WeighSettings settings;
        settings.mode = c.mode;
        settings.every = c.every;
        Weigher w = weigher(settings);
        std::string picked;
        for (int packet = 1; packet <= 12; ++packet) {
            PacketRecord cut = full(packet);
            cut.event = "dump";
            EXPECT_FALSE(w.wanted(cut)) << "a packet cut short is never weighed";
            picked += w.wanted(full(packet)) ? 'x' : '.';
        }
        EXPECT_EQ(picked, c.picked) << "every " << c.every;
    }
}

TEST_F(Weighing, APacketIsWeighedOnceOutAndStableAndThePanClearedBeforeTheNext) {
    Weigher w = weigher();
    w.recorded(full(1), 11);
    w.recorded(full(2), 12);
    line->pan = 2.345;  // the pan loaded before the packet left the valve: not its weight
    EXPECT_FALSE(look(w));
    line->pan = 0;
    taken_out(w);
    EXPECT_FALSE(look(w)) << "nothing on the pan yet";
    line->pan = 2.345;
    line->settling = 2;
    const auto first = look(w);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->ledger_id, 11);
    ASSERT_TRUE(first->weight);
    EXPECT_DOUBLE_EQ(first->weight->grams, 2.345);
    EXPECT_TRUE(first->weight->stable);
    EXPECT_EQ(first->weight->balance_serial, "B-1");
    // The second packet is out while the first still lies on the pan: not its weight.
    taken_out(w);
    EXPECT_FALSE(look(w));
    line->pan = 0.004;  // cleared, but for a few milligrams
    EXPECT_FALSE(look(w));
    line->pan = 2.5;
    const auto second = look(w);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->ledger_id, 12);
    ASSERT_TRUE(second->weight);
    EXPECT_DOUBLE_EQ(second->weight->grams, 2.5);
    EXPECT_FALSE(w.waiting() && !w.out_waiting());
}

TEST_F(Weighing, ABalanceAtFaultOrAPanLeftEmptyGivesAReasonAndNoWeight) {
    const struct {
        const char* what;
        std::string fault;
        double pan;
        int settling;
        const char* reason;
    } cases[] = {
        {"garbage", "garbage", 2, 0, "not a weight"},
        {"over range", "over", 2, 0, "over its range"},
        {"never settles", "", 2, 1000, "did not settle"},
        {"nothing on the pan", "", 0, 0, "nothing came on the pan within 30 s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        line->fault = c.fault;
        line->pan = c.pan;
        line->settling = c.settling;
        Weigher w = weigher();
        w.recorded(full(1), 7);
        taken_out(w);
        std::optional<Weigher::Weighed> done;
        for (int i = 0; i < 100 && !done; ++i) {
            time.now += milliseconds(500);
            done = w.look();
        }
        ASSERT_TRUE(done);
        EXPECT_EQ(done->ledger_id, 7);
        EXPECT_FALSE(done->weight);
        EXPECT_NE(done->reason.find(c.reason), std::string::npos) << done->reason;
    }
}

TEST_F(Weighing, APacketTakenOutBeforeTheLastWasOnThePanIsSaidUnweighed) {
    Weigher w = weigher();
    w.recorded(full(1), 1);
    w.recorded(full(2), 2);
    taken_out(w);
    taken_out(w);
    const auto lost = w.look();
    ASSERT_TRUE(lost);
    EXPECT_EQ(lost->ledger_id, 1);
    EXPECT_FALSE(lost->weight);
    line->pan = 3;
    const auto weighed = look(w);
    ASSERT_TRUE(weighed);
    EXPECT_EQ(weighed->ledger_id, 2);
    ASSERT_TRUE(weighed->weight);
    w.recorded(full(3), 3);
    const auto given_up = w.give_up("the run ended");
    ASSERT_EQ(given_up.size(), 1u);
    EXPECT_EQ(given_up[0].ledger_id, 3);
    EXPECT_EQ(given_up[0].reason, "the run ended");
}

}  // namespace
}  // namespace host
