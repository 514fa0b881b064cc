// The plan file: what a lab's spreadsheet writes is read; every row that cannot go to the
// machine is refused before anything is sent, with its row number and the reason.
#include "host/run/plan.h"

#include <gtest/gtest.h>

#include <sstream>

namespace host {
namespace {

// Reads the text through a string stream, so no file is needed. The name given here is what the
// expected messages below begin with.
PlanResult plan_of(const std::string& text) {
    std::istringstream in(text);
    return read_plan(in, "plan.csv");
}

TEST(PlanFile, ColumnsAreFoundByNameInAnyOrderWithOthersBeside) {
    // The first three bytes are the UTF-8 byte order mark; left in place, they would become part
    // of the first column's name and "Seeds" would not be found. The names also match whatever
    // their case, as LOT does here.
    const PlanResult result = plan_of(
        "\xEF\xBB\xBFSeeds,notes,LOT,packets,seed_type\r\n"
        "50,first of the day,W-2026-01,10,WHEAT\r\n"
        "\r\n"
        "100,\"sown late, kept dry\",\"W-2026-02\",5,WHEAT\r\n"
        " 25 ,,W-2026-03, 2 ,\r\n");
    // An assertion rather than an expectation, since a refused plan has no batches and the lines
    // below index into them.
    ASSERT_EQ(result.error, "");
    const Plan& plan = result.plan;
    EXPECT_EQ(plan.seed_type, "WHEAT");
    ASSERT_EQ(plan.batches.size(), 3u);
    EXPECT_EQ(plan.batches[0].lot, "W-2026-01");
    EXPECT_EQ(plan.batches[0].batch, (Batch{10, 50}));
    EXPECT_EQ(plan.batches[1].lot, "W-2026-02");
    EXPECT_EQ(plan.batches[1].batch, (Batch{5, 100}));
    // The cells " 2 " and " 25 " have spaces around them, which are dropped before the number is
    // read.
    EXPECT_EQ(plan.batches[2].batch, (Batch{2, 25}));
    // The plan's own column goes with each row into its records.
    EXPECT_EQ(plan.extra_columns, (std::vector<std::string>{"notes"}));
    EXPECT_EQ(plan.batches[1].extra,
              (std::vector<std::pair<std::string, std::string>>{{"notes", "sown late, kept dry"}}));
    // An empty cell still gets its entry, so each batch here has a value for the plan's extra
    // column and index 0 exists.
    EXPECT_EQ(plan.batches[2].extra[0].second, "");
}

// As spreadsheets save a plan in other settings: semicolons or tabs, filler rows, a field with
// a line break in it.
TEST(PlanFile, SemicolonsTabsFillerRowsAndQuotedLineBreaksAreRead) {
    for (const std::string separator : {";", "\t"}) {
        const std::string sep = separator;
        // The lot "A,1" needs no quotes, because a comma is ordinary text once the header is split
        // by another separator. Rows of separators alone are skipped, so four rows below the
        // header give two batches.
        const PlanResult result = plan_of(
            "lot" + sep + "packets" + sep + "seeds" + sep + "destination\r\n" + "A,1" + sep + "2" +
            sep + "50" + sep + "\"field 3\nrow 2\"\r\n" + sep + sep + sep + "\r\n" + "B" + sep +
            "32767" + sep + "32767" + sep + "x\r\n" + sep + sep + sep + "\r\n");
        ASSERT_EQ(result.error, "") << (sep == ";" ? "semicolons" : "tabs");
        ASSERT_EQ(result.plan.batches.size(), 2u);
        EXPECT_EQ(result.plan.batches[0].lot, "A,1");
        EXPECT_EQ(result.plan.batches[0].extra[0].second, "field 3\nrow 2");
        // The machine's largest counts are taken.
        EXPECT_EQ(result.plan.batches[1].batch, (Batch{32767, 32767}));
    }
}

// A cell a spreadsheet wrote over several lines: the record goes on to its closing quote.
TEST(PlanFile, AQuotedCellMayHoldAnyNumberOfLineBreaks) {
    // The last cell is nothing but a line break and must come back as it is, not trimmed to empty.
    // Row B after the cell shows that reading goes on at the right place once the quote closes.
    for (const std::string cell : {"a\nb", "a\nb\nc", "a\n\n\nd", "\n"}) {
        const PlanResult result =
            plan_of("lot,packets,seeds,note\nA,1,2,\"" + cell + "\"\nB,3,4,x\n");
        ASSERT_EQ(result.error, "") << cell;
        ASSERT_EQ(result.plan.batches.size(), 2u) << cell;
        EXPECT_EQ(result.plan.batches[0].extra[0].second, cell);
        EXPECT_EQ(result.plan.batches[1].batch, (Batch{3, 4})) << cell;
    }
}

TEST(PlanFile, EachLotHasItsOwnSeedTypeSpeedGapsAndSensitivity) {
    const PlanResult result = plan_of(
        "lot,packets,seeds,seed_type,speed,gaps,sensitivity\n"
        "W,2,10,WHEAT,40,3/4,5\n"
        "W,1,20,WHEAT,40,3/4,5\n"
        "R,3,30,RYE,20,\"2,2\",7\n"
        "B,1,5,,,,\n");
    ASSERT_EQ(result.error, "");
    const auto& lots = result.plan.lots;
    ASSERT_EQ(lots.size(), 3u);
    EXPECT_EQ(lots[0].lot, "W");
    // W's two rows differ in packets and seeds but agree in each setting, which is what lets them
    // form one lot.
    EXPECT_EQ(lots[0].batches, 2u);
    EXPECT_EQ(lots[0].settings, (LotSettings{"WHEAT", 40, "3/4", "5"}));
    // An index from 0 into the plan's batches: W holds 0 and 1, so R begins at 2.
    EXPECT_EQ(lots[1].first_batch, 2u);
    // The gaps need quotes in the file because of their comma. They are kept as text just as
    // written, 2,2 here and 3/4 above, while the speed becomes a number.
    EXPECT_EQ(lots[1].settings, (LotSettings{"RYE", 20, "2,2", "7"}));
    // Blank cells leave the settings at their defaults; nothing is carried over from the lot
    // before.
    EXPECT_EQ(lots[2].settings, LotSettings{});
    // Takes the lot's index in the list of lots and gives a plan of that lot's batches alone, with
    // the lot's seed type as the plan's.
    const Plan rye = result.plan.lot_plan(1);
    ASSERT_EQ(rye.batches.size(), 1u);
    EXPECT_EQ(rye.batches[0].batch, (Batch{3, 30}));
    EXPECT_EQ(rye.seed_type, "RYE");
}

TEST(PlanFile, AUtf16FileIsRefusedWithTheWayOut) {
    // The length is given because the text holds zero bytes: without it the string would end at
    // the first one, after three bytes. FF FE is the byte order mark of little-endian UTF-16.
    EXPECT_EQ(plan_of(std::string("\xFF\xFEl\0o\0t\0", 8)).error,
              "plan.csv is saved as UTF-16: save it as CSV UTF-8 (or plain CSV) and try again");
}

TEST(PlanFile, SeedTypeColumnIsOptional) {
    const PlanResult result = plan_of("lot,packets,seeds\nA,1,1\n");
    ASSERT_EQ(result.error, "");
    // A missing column reads as an empty seed type, not as an error.
    EXPECT_EQ(result.plan.seed_type, "");
    ASSERT_EQ(result.plan.batches.size(), 1u);
}

TEST(PlanFile, TwoHundredRowsAreTakenAndTheNextRefused) {
    std::string text = "lot,packets,seeds\n";
    for (int row = 0; row < 200; ++row) text += "L" + std::to_string(row) + ",1,10\n";
    EXPECT_EQ(plan_of(text).error, "");
    EXPECT_EQ(plan_of(text).plan.batches.size(), 200u);
    // The header is row 1, so batch 201 stands on row 202; the message gives both numbers.
    text += "L200,1,10\n";
    EXPECT_EQ(plan_of(text).error,
              "plan.csv row 202: batch 201: the machine takes at most 200 batches in a run");
}

// Every packet of a run gets an id, checked before a seed is counted: a plan is bounded to
// 100 000 packets, said before any id is made, from the file as from --batches.
TEST(PlanFile, APlanOfMoreThanAHundredThousandPacketsIsRefusedWithItsCount) {
    // Four rows of 25000 make exactly 100000, which is still taken; the single packet added below
    // makes 100001.
    std::string at_most = "lot,packets,seeds\n";
    for (int row = 0; row < 4; ++row) at_most += "L" + std::to_string(row) + ",25000,10\n";
    EXPECT_EQ(plan_of(at_most).error, "");
    const PlanResult over = plan_of(at_most + "L9,1,10\n");
    EXPECT_EQ(over.error,
              "plan.csv holds 100001 packets: a plan holds at most 100000 (split it into plans of "
              "fewer)");
    EXPECT_TRUE(over.plan.batches.empty());
    // Each item is within its own limit of 32767, so only the sum can be refused: 3 x 32767 =
    // 98301, and 3900 more make 102201. With 1699 in the last case the sum is exactly 100000 and
    // passes.
    EXPECT_EQ(parse_batches("32767x10,32767x10,32767x10,3900x1", "L").error,
              "--batches holds 102201 packets: a plan holds at most 100000 (split it into plans "
              "of fewer)");
    EXPECT_EQ(parse_batches("32767x10,32767x10,32767x10,1699x1", "L").error, "");
}

TEST(PlanFile, EveryKindOfBadRowIsRefusedWithItsRowAndReason) {
    struct Case {
        const char* what;
        std::string text;
        std::string error;
    };
    const std::string header = "lot,packets,seeds,seed_type\n";
    // Placed before a bad row it moves that row to row 3, and shows that good rows ahead of a
    // fault are not kept either.
    const std::string good = "A,10,50,WHEAT\n";
    const Case cases[] = {
        {"empty file", "", "plan.csv is empty: it needs the header lot,packets,seeds"},
        {"header only", header, "plan.csv has no batches below its header"},
        {"no seeds column", "lot,packets\nA,1\n",
         "plan.csv row 1: the header has no column \"seeds\" (it needs lot, packets, seeds)"},
        {"a column twice", "lot,packets,seeds,Lot\n",
         "plan.csv row 1: the header has the column \"lot\" twice (it needs lot, packets, seeds)"},
        {"too few fields", header + good + "B,10\n",
         "plan.csv row 3: 2 fields where the header has 4"},
        {"too many fields", header + "B,10,50,WHEAT,x\n",
         "plan.csv row 2: 5 fields where the header has 4"},
        {"open quote", header + "\"B,10,50,WHEAT\n", "plan.csv row 2: a quote is not closed"},
        {"no lot", header + good + " ,10,50,WHEAT\n", "plan.csv row 3: no lot id"},
        {"packets not a number", header + "B,ten,50,WHEAT\n",
         "plan.csv row 2: packets \"ten\" is not a whole number"},
        {"packets with a fraction", header + "B,2.5,50,WHEAT\n",
         "plan.csv row 2: packets \"2.5\" is not a whole number"},
        {"no packets", header + "B,0,50,WHEAT\n",
         "plan.csv row 2: packets \"0\" is outside 1 to 32767"},
        {"negative seeds", header + "B,1,-5,WHEAT\n",
         "plan.csv row 2: seeds \"-5\" is outside 1 to 32767"},
        {"seeds beyond the machine's ints", header + "B,1,32768,WHEAT\n",
         "plan.csv row 2: seeds \"32768\" is outside 1 to 32767"},
        {"seeds beyond any number", header + "B,1,99999999999999999999,WHEAT\n",
         "plan.csv row 2: seeds \"99999999999999999999\" is outside 1 to 32767"},
        {"empty seeds", header + "B,1,,WHEAT\n",
         "plan.csv row 2: seeds \"\" is not a whole number"},
        {"long seed type", header + "B,1,1,ABCDEFGHIJKLMNOPQRST\n",
         "plan.csv row 2: seed type \"ABCDEFGHIJKLMNOPQRST\" is longer than 19 characters"},
        {"control character",
         header + "B,1,1,WH\x1F"
                  "EAT\n",
         "plan.csv row 2: seed type holds a control character"},
        {"a column seedhost writes", "lot,packets,seeds,Event\n",
         "plan.csv row 1: the column \"Event\" is one seedhost writes itself (it needs lot, "
         "packets, seeds)"},
        {"a field quoted at most 60 characters", header + "B," + std::string(70, '9') + "x,1,W\n",
         "plan.csv row 2: packets \"" + std::string(60, '9') + "...\" is not a whole number"},
        {"a lot id with a line break", header + "\"B\nC\",1,1,W\n",
         "plan.csv row 3: lot id holds a control character"},
        {"a second seed type in one lot", header + good + "\n" + "A,1,1,BARLEY\n",
         "plan.csv row 4: the seed type differs from the lot's first row (row 2): one lot goes to "
         "the machine with one setting"},
        // Each setting the frame carries once a lot.
        {"a second speed in one lot", "lot,packets,seeds,speed\nA,1,1,40\nA,1,1,41\n",
         "plan.csv row 3: the speed differs from the lot's first row (row 2): one lot goes to the "
         "machine with one setting"},
        {"second gaps in one lot", "lot,packets,seeds,gaps\nA,1,1,3/4\nA,1,1,3/5\n",
         "plan.csv row 3: the gaps differs from the lot's first row (row 2): one lot goes to the "
         "machine with one setting"},
        {"a second sensitivity in one lot", "lot,packets,seeds,sensitivity\nA,1,1,5\nA,1,1,6\n",
         "plan.csv row 3: the sensitivity differs from the lot's first row (row 2): one lot goes "
         "to the machine with one setting"},
        {"a lot whose rows are apart", header + good + "B,1,1,WHEAT\nA,2,2,WHEAT\n",
         "plan.csv row 4: lot \"A\" comes again after other lots (first at row 2): keep a lot's "
         "rows together"},
        {"a speed the machine has not", "lot,packets,seeds,speed\nA,1,1,201\n",
         "plan.csv row 2: speed \"201\" is not a whole number from 1 to 200"},
        {"gaps without their two", "lot,packets,seeds,gaps\nA,1,1,34\n",
         "plan.csv row 2: gaps \"34\": write H,V or H/V, as 3/4"},
    };
    for (const Case& c : cases) {
        // Adds the case's name to a failure, since all cases fail on the same lines below.
        SCOPED_TRACE(c.what);
        const PlanResult result = plan_of(c.text);
        EXPECT_EQ(result.error, c.error);
        EXPECT_TRUE(result.plan.batches.empty()) << "a refused plan holds nothing to send";
    }
}

TEST(BatchesOption, PacketsBySeedsSeparatedByCommas) {
    // A space after the comma and a capital X are both accepted, and the one lot id goes to each
    // item.
    const PlanResult result = parse_batches("10x50, 5X100", "W1");
    ASSERT_EQ(result.error, "");
    ASSERT_EQ(result.plan.batches.size(), 2u);
    EXPECT_EQ(result.plan.batches[1].lot, "W1");
    EXPECT_EQ(result.plan.batches[1].batch, (Batch{5, 100}));

    // Items are counted from 1, and the good first item does not save the rest. The next case
    // shows that a count is held to the same range, in the same words, as in a plan file.
    EXPECT_EQ(parse_batches("10x50,5", "").error,
              "--batches item 2 \"5\": write PACKETSxSEEDS, as in 10x50");
    EXPECT_EQ(parse_batches("10x0", "").error,
              "--batches item 1 \"10x0\": seeds \"0\" is outside 1 to 32767");
    // Empty text counts as one empty item, so it is refused instead of giving a plan with no
    // batches.
    EXPECT_EQ(parse_batches("", "").error,
              "--batches item 1 \"\": write PACKETSxSEEDS, as in 10x50");
    // Both limits at once are taken, as the plan's bound is on packets and not on seeds. The lot
    // may be empty here, though a plan file's row without one is refused. If the plan were
    // refused, at() would throw where an index would read past the end.
    EXPECT_EQ(parse_batches("32767x32767", "").plan.batches.at(0).batch, (Batch{32767, 32767}));
    // The lot of --batches is held to a plan's rules.
    EXPECT_EQ(parse_batches("1x1", "W\x1B[2J").error, "--lot holds a control character");
    // One character over the limit of 64. The message quotes the first 60 and then dots, whereas
    // the one for a control character does not repeat the text at all.
    EXPECT_EQ(parse_batches("1x1", std::string(65, 'L')).error,
              "--lot \"" + std::string(60, 'L') + "...\" is longer than 64 characters");
}

}  // namespace
}  // namespace host
