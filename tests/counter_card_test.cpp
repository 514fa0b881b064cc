#include "sim/counter_card.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

using sim::CounterCard;

constexpr int seed_control = CounterCard::seed_timer + CounterCard::timer_control;
constexpr int feed_control = CounterCard::feed_timer + CounterCard::timer_control;

class CounterCardTest : public ::testing::Test {
  protected:
    // The card as the program leaves it after start-up.
    void start_up() {
        card.write(seed_control, 0x14);
        card.write(CounterCard::seed_timer, 0);
        card.write(CounterCard::ppi_control, 0x98);
        card.write(CounterCard::ppi_port_c, CounterCard::reload_bit);
    }
    void seeds(int n) {
        for (int i = 0; i < n; ++i) card.seed_pulse();
    }
    std::uint8_t seed_byte() { return card.read(CounterCard::seed_timer); }

    CounterCard card;
};

TEST_F(CounterCardTest, PortsAreInputsUntilTheModeWord) {
    card.write(CounterCard::ppi_port_c, 0x0F);
    EXPECT_EQ(card.port_c_outputs(), 0);  // latched, but nothing is driven yet
    card.write(CounterCard::ppi_control, 0x98);
    EXPECT_EQ(card.port_c_outputs(), 0);  // the mode word clears the latches
    card.write(CounterCard::ppi_port_c, 0x05);
    EXPECT_TRUE(card.motor_on());
    EXPECT_TRUE(card.open_coil());
    EXPECT_FALSE(card.close_coil());
}

TEST_F(CounterCardTest, PortCReadsOutputsAndTheTwoInputs) {
    start_up();
    EXPECT_EQ(card.read(CounterCard::ppi_port_c), 0x22);  // remote-select reads 1 at power-on
    card.set_slide_sensor(true);
    card.set_remote_select(false);
    EXPECT_EQ(card.read(CounterCard::ppi_port_c), 0x12);
}

TEST_F(CounterCardTest, BitSetResetChangesOneLine) {
    start_up();
    card.write(CounterCard::ppi_control, 0x01);  // set bit 0
    EXPECT_EQ(card.port_c_outputs(), 0x03);
    card.write(CounterCard::ppi_control, 0x02);  // reset bit 1
    EXPECT_EQ(card.port_c_outputs(), 0x01);
}

TEST_F(CounterCardTest, SeedCountLowByteRunsDownAndTurns) {
    start_up();
    EXPECT_EQ(seed_byte(), 0);
    seeds(1);
    EXPECT_EQ(seed_byte(), 255);
    seeds(254);
    EXPECT_EQ(seed_byte(), 1);
    seeds(1);
    EXPECT_EQ(seed_byte(), 0);
    seeds(1);
    EXPECT_EQ(seed_byte(), 255);
}

TEST_F(CounterCardTest, SeedGateStopsCountingAndItsRisingEdgeReloads) {
    start_up();
    seeds(10);
    card.write(CounterCard::ppi_port_c, 0);
    seeds(5);
    EXPECT_EQ(seed_byte(), 246);  // held while the gate is low
    card.write(CounterCard::ppi_port_c, CounterCard::reload_bit);
    EXPECT_EQ(seed_byte(), 0);
    seeds(3);
    EXPECT_EQ(seed_byte(), 253);
}

TEST_F(CounterCardTest, SmallInitialCountReloadsAfterOne) {
    start_up();
    card.write(CounterCard::seed_timer, 3);  // taken at the next reload
    card.write(CounterCard::ppi_port_c, 0);
    card.write(CounterCard::ppi_port_c, CounterCard::reload_bit);
    std::uint8_t seen[4];
    for (auto& byte : seen) {
        byte = seed_byte();
        seeds(1);
    }
    EXPECT_EQ(seen[0], 3);
    EXPECT_EQ(seen[1], 2);
    EXPECT_EQ(seen[2], 1);
    EXPECT_EQ(seen[3], 3);
}

TEST_F(CounterCardTest, LatchCommandFreezesTheReading) {
    start_up();
    seeds(2);
    card.write(seed_control, 0x00);  // latch counter 0
    seeds(2);
    EXPECT_EQ(seed_byte(), 254);
    EXPECT_EQ(seed_byte(), 252);  // the latch is read once
}

TEST_F(CounterCardTest, FeedCountLowThenHighGivesSpeed) {
    int changes = 0;
    card.on_outputs_changed = [&] { ++changes; };
    card.write(feed_control, 0x36);
    card.write(CounterCard::feed_timer, 0x40);
    EXPECT_EQ(card.feed_count(), 0);  // half a count is no count
    card.write(CounterCard::feed_timer, 0x00);
    EXPECT_EQ(card.feed_count(), 64);
    EXPECT_DOUBLE_EQ(card.feed_speed(), 50.0);
    EXPECT_EQ(changes, 3);
    card.write(CounterCard::feed_timer + 1, 0x10);  // counters 1 and 2 are not wired
    card.write(feed_control, 0x76);
    EXPECT_EQ(card.feed_count(), 64);
}

TEST_F(CounterCardTest, RecordsWritesWhileRecording) {
    card.write(CounterCard::ppi_port_b, 0xFF);
    card.recording = true;
    card.write(CounterCard::ppi_port_b, 0xFE);
    EXPECT_EQ(card.write_log, (std::vector<std::pair<int, std::uint8_t>>{{0x101, 0xFE}}));
    EXPECT_EQ(card.read(CounterCard::ppi_port_b), 0xFE);
}

// The idle skip takes a read the card calls quiet for one that leaves it as it was: a latched
// count is read once, and a count read low then high gives its bytes in turn, so neither is.
TEST_F(CounterCardTest, ATimerReadThatChangesTheNextOneIsNotQuiet) {
    start_up();
    EXPECT_TRUE(card.read_is_quiet(CounterCard::seed_timer)) << "a running count, low byte only";
    seeds(2);
    card.write(seed_control, 0x00);  // latch counter 0
    seeds(2);
    EXPECT_FALSE(card.read_is_quiet(CounterCard::seed_timer)) << "latched";
    EXPECT_NE(seed_byte(), seed_byte());

    card.write(feed_control, 0x36);
    card.write(CounterCard::feed_timer, 0x40);
    card.write(CounterCard::feed_timer, 0x00);
    EXPECT_FALSE(card.read_is_quiet(CounterCard::feed_timer)) << "low then high";
    EXPECT_NE(card.read(CounterCard::feed_timer), card.read(CounterCard::feed_timer));
}

}  // namespace
