// Packet ids from a template or from the plan's list, and the refusal of any id that would
// repeat, before the run.
#include "host/run/packet_ids.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "host/run/packet_tagger.h"
#include "host/run/plan.h"
#include "host/store/ledger.h"

namespace host {
namespace {

// The instant is noon UTC on that day, so {date} gives 20261225 when the zone is UTC.
const WallClock::time_point christmas = WallClock::from_time_t(1798200000);  // 2026-12-25

struct Expansion {
    const char* text;
    const char* id;
};

// A calendar date depends on the time zone, so TZ is pinned to UTC and tzset makes the C library
// reread it before anything is expanded. The setting stays in force for tests that run later in
// the same process.
TEST(PacketIdTemplate, FillsItsFieldsWithTheirWidths) {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    const PacketIdFields fields{"WH-7", 2, 9, christmas};
    // In "{{{lot}}}" the outer pairs are escapes for literal braces around the field {lot}, which
    // gives "{WH-7}". In "P{date}{packet:02}" the two fields touch, so packet 9 follows the eight
    // digits of the date as "09".
    for (const Expansion& c : std::initializer_list<Expansion>{
             {"{lot}-{batch}-{packet:03}", "WH-7-2-009"},
             {"{batch:04}/{packet}", "0002/9"},
             {"P{date}{packet:02}", "P2026122509"},
             {"{{{lot}}}", "{WH-7}"},
             {"{packet:03}", "009"},
         }) {
        std::string error;
        auto parsed = PacketIdTemplate::parse(c.text, error);
        // ASSERT rather than EXPECT, because the next line dereferences the result.
        ASSERT_TRUE(parsed) << c.text << ": " << error;
        EXPECT_EQ(parsed->expand(fields), c.id) << c.text;
    }
    // A number wider than its width is written whole.
    std::string error;
    // Cutting 1234 down to two digits would give different packets the same id, so the width is a
    // minimum.
    EXPECT_EQ(PacketIdTemplate::parse("{packet:02}", error)->expand({"L", 1, 1234, christmas}),
              "1234");
}

TEST(PacketIdTemplate, RefusesWhatIsNoTemplate) {
    // In order: an empty text, a brace not closed, a brace not opened, two unknown fields, and a
    // width on the lot, which is text. The widths refused for {packet} lack the leading zero, are
    // zero, hold a letter, or are too large at 13.
    for (const char* text : {"", "{lot", "lot}", "{weight}", "{run}", "{lot:03}", "{packet:3}",
                             "{packet:0}", "{packet:x3}", "{packet:013}"}) {
        std::string error;
        EXPECT_FALSE(PacketIdTemplate::parse(text, error)) << text;
        EXPECT_FALSE(error.empty()) << text;
    }
}

// Dereferences the result unchecked, so it may be given valid templates alone; the refusals above
// call PacketIdTemplate::parse directly.
PacketIdTemplate parse(const char* text) {
    std::string error;
    return *PacketIdTemplate::parse(text, error);
}

// An IdBatch is a lot, its packet count and its own id list, empty here so that the template
// applies. Batch numbers run through the whole plan and do not restart with a lot, which is why
// B's one batch is number 3.
TEST(PacketIds, GivesEveryPacketOfThePlanAnIdOfItsOwn) {
    PacketIds ids;
    ASSERT_EQ(ids.assign({{"A", 3, ""}, {"A", 2, ""}, {"B", 1, ""}},
                         parse(default_packet_id_template.data()), christmas, {}),
              "");
    EXPECT_EQ(ids.size(), 6u);
    EXPECT_EQ(ids.id_for("A", 1, 3), "A-1-003");
    EXPECT_EQ(ids.id_for("A", 2, 1), "A-2-001");
    EXPECT_EQ(ids.id_for("B", 3, 1), "B-3-001");
}

TEST(PacketIds, TakesThePlansListInOrder) {
    PacketIds ids;
    // The list may mix semicolons and spaces, and "; " counts as one separator, so three ids match
    // three packets. Batch B has no list and falls back on the template, giving "B.2" for its
    // second packet.
    ASSERT_EQ(ids.assign({{"A", 3, "X-1; X-2 X-3"}, {"B", 2, ""}}, parse("{lot}.{packet}"),
                         christmas, {}),
              "");
    EXPECT_EQ(ids.id_for("A", 1, 1), "X-1");
    EXPECT_EQ(ids.id_for("A", 1, 3), "X-3");
    EXPECT_EQ(ids.id_for("B", 2, 2), "B.2");
}

struct Refusal {
    std::vector<IdBatch> batches;
    // The template stands in for batches without a list; `says` is a part of the expected message,
    // not the whole of it.
    const char* with_template;
    const char* says;
};

TEST(PacketIds, RefusesAnyRepeatBeforeTheRun) {
    const std::set<std::string> ledger = {"OLD-1-001"};
    // The list cases show that ids are compared across their sources: the template gives batch 1
    // the id "A-1-1", and batch 2 then lists the same one. A list must also match the packet
    // count, and 70 characters exceed the limit of 64.
    for (const Refusal& c : std::vector<Refusal>{
             // Without {batch}, the second batch of a lot repeats the first one's ids.
             {{{"A", 2, ""}, {"A", 2, ""}}, "{lot}-{packet}", "batch 2 packet 1 would repeat"},
             {{{"A", 2, ""}}, "{lot}", "batch 1 packet 2 would repeat the packet id \"A\""},
             {{{"OLD", 1, ""}}, "{lot}-{batch}-{packet:03}", "is in the ledger already"},
             {{{"A", 2, "P1 P1"}}, "{lot}", "would repeat the packet id \"P1\""},
             {{{"A", 3, "P1;P2"}}, "{lot}", "lists 2 packet ids for 3 packets"},
             {{{"A", 1, ""}, {"B", 1, "A-1-1"}}, "{lot}-{batch}-{packet}", "would repeat"},
             {{{std::string(70, 'L'), 1, ""}}, "{lot}", "longer than 64"},
         }) {
        PacketIds ids;
        // The last argument answers whether an id is in the ledger; assign returns an empty string
        // on success and the reason otherwise.
        const std::string error =
            ids.assign(c.batches, parse(c.with_template), christmas,
                       [&](const std::string& id) { return ledger.contains(id); });
        EXPECT_NE(error.find(c.says), std::string::npos) << c.with_template << ": " << error;
    }
}

// The longest id a label and a lab system take is taken whole; one character more is refused.
TEST(PacketIds, AnIdOfTheLongestLengthIsTakenAndOneLongerRefused) {
    const std::string longest(max_packet_id_chars, 'L');
    EXPECT_EQ(check_packet_id(longest), "");
    EXPECT_NE(check_packet_id(longest + "L").find("longer than 64 characters"), std::string::npos);
    PacketIds ids;
    ASSERT_EQ(ids.assign({{longest, 1, ""}}, parse("{lot}"), christmas, {}), "");
    EXPECT_EQ(ids.id_for(longest, 1, 1), longest);
    ASSERT_EQ(ids.assign({{"A", 1, longest}}, parse("{lot}"), christmas, {}), "");
    EXPECT_EQ(ids.id_for("A", 1, 1), longest);
}

TEST(PacketIds, APacketRecordedAgainGetsAnIdOfItsOwn) {
    PacketIds ids;
    std::set<std::string> ledger = {"A-1-002-2"};
    ASSERT_EQ(ids.assign({{"A", 2, ""}}, parse(default_packet_id_template.data()), christmas,
                         [&](const std::string& id) { return ledger.contains(id); }),
              "");
    std::set<std::string> given;
    // Packet 2 of batch 1 is asked for three times. The first call gives "A-1-002"; the second
    // passes over "A-1-002-2", which the ledger holds, and gives "A-1-002-3"; the third must
    // differ again. Packet 3 and batch 2 lie outside the plan of one batch of two packets.
    for (auto [batch, packet] : {std::pair{1, 1}, {1, 2}, {1, 2}, {1, 2}, {1, 3}, {2, 1}}) {
        const std::string id = ids.id_for("A", batch, packet);
        // insert reports false in `second` when the id was given before.
        EXPECT_TRUE(given.insert(id).second) << id;
        EXPECT_FALSE(ledger.contains(id)) << id;
    }
    EXPECT_TRUE(given.contains("A-1-002-3"));  // -2 is the ledger's
    EXPECT_TRUE(given.contains("A-1-003"));    // one the plan did not foresee
}

// A run that resumes another: the ids its packets took are no repeat, and the packet it cut
// short, counted again now, gets an id of its own.
TEST(PacketIds, AResumedRunKeepsTheIdsOfThePacketsBeforeIt) {
    const std::set<std::string> ledger = {"A-1-001", "A-1-002"};  // full, then cut short
    PacketIds ids;
    // The second predicate tells which ledger ids belong to the run being resumed. Without it
    // "A-1-001" would be refused as a repeat.
    ASSERT_EQ(ids.assign(
                  {{"A", 3, ""}}, parse(default_packet_id_template.data()), christmas,
                  [&](const std::string& id) { return ledger.contains(id); },
                  [&](const std::string& id) { return ledger.contains(id); }),
              "");
    // Even the first request for packet 2 gets a suffix, since its plain id is taken in the
    // ledger; packet 3 has no record yet and keeps the plain form.
    EXPECT_EQ(ids.id_for("A", 1, 2), "A-1-002-2");
    EXPECT_EQ(ids.id_for("A", 1, 3), "A-1-003");
    // Another run's packet is still a repeat.
    EXPECT_NE(ids.assign(
                  {{"A", 3, ""}}, parse(default_packet_id_template.data()), christmas,
                  [&](const std::string& id) { return ledger.contains(id); },
                  [](const std::string& id) { return id == "A-1-001"; }),
              "");
}

// A run resumed on another day (and a resume of that resume) gives its {date} ids the day the
// first run of the chain began, so that one lot keeps one family of ids.
TEST(PacketTagger, AResumedRunOnAnotherDayKeepsTheFirstRunsDay) {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    const auto folder =
        std::filesystem::temp_directory_path() / ("packet-tagger-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::string path = (folder / "ledger.sqlite").string();
    std::optional<std::int64_t> last;
    {
        Ledger ledger(path);
        for (const auto day : {christmas, christmas + std::chrono::hours(24 * 3)}) {
            LedgerRun run;
            run.started = day;
            run.resumes = last;
            last = ledger.begin_run(run);
            ledger.end_run(*last, run_outcome::failed, day);
        }
    }
    Ledger ledger(path);
    EngineSettings settings;
    settings.packet_id_template = "{lot}-{date}-{packet}";
    const Plan plan = parse_batches("2x10", "A").plan;
    PacketTagger resumed;
    ASSERT_EQ(resumed.assign_ids(settings, plan, &ledger, last), "");
    PacketRecord record;
    record.lot = "A";
    record.batch = record.packet = 1;
    resumed.tag(record);
    EXPECT_EQ(record.packet_id, "A-20261225-1");
    PacketTagger fresh;
    ASSERT_EQ(fresh.assign_ids(settings, plan, &ledger, std::nullopt), "");
    fresh.tag(record);
    EXPECT_NE(record.packet_id, "A-20261225-1") << "a run of its own takes its own day";
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

}  // namespace
}  // namespace host
