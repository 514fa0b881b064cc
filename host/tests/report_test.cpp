// The record written and read back, the per-lot summary, and the page.
#include "host/store/report.h"

#include <gtest/gtest.h>

#include <sstream>

#include "host/store/csv.h"
#include "host/store/record.h"
#include "host/store/shown_text.h"
#include "host/store/summary.h"

namespace host {
namespace {

using std::chrono::seconds;

// A whole second, because the 25-character time text has no room for a fraction and the records
// are compared for equality after being read back.
const WallClock::time_point start = WallClock::from_time_t(1'800'000'000);

// The figures expected below come from here: W-01 has three full packets in 60 s with 50, 51 and
// 50 seeds, and B,02 one full packet of 100 and one stopped at 37. The comma in the second lot id
// makes the CSV quote it.
std::vector<PacketRecord> a_run() {
    return {
        {start, "W-01", 1, 1, 50, 50, "full", {}, {}},
        {start + seconds(30), "W-01", 1, 2, 51, 50, "full", {}, {}},
        {start + seconds(60), "W-01", 1, 3, 50, 50, "full", {}, {}},
        {start + seconds(100), "B,02", 2, 1, 100, 100, "full", {}, {}},
        {start + seconds(110), "B,02", 2, 2, 37, 100, "stopped", {}, {}},
    };
}

TEST(IsoTime, RoundTripsAnyOffset) {
    const std::string text = iso_time(start);
    // Nineteen characters of date and time and six of offset. The length is the same in whatever
    // time zone the test runs, which is why it is checked and not the text itself.
    ASSERT_EQ(text.size(), 25u) << text;  // 2027-01-15T08:00:00+00:00
    EXPECT_EQ(text[10], 'T');
    EXPECT_EQ(parse_iso_time(text), start);
    // One moment written with two offsets: 10:00 at +02:00 is 08:00 UTC.
    EXPECT_EQ(parse_iso_time("2027-01-15T10:00:00+02:00"), parse_iso_time("2027-01-15T08:00:00Z"));
    // Refused for a blank in place of the T, with seconds and offset missing as well; the next one
    // has an offset that is not written out as hours and minutes.
    EXPECT_FALSE(parse_iso_time("2027-01-15 08:00"));
    EXPECT_FALSE(parse_iso_time("2027-01-15T08:00:00+2"));
}

TEST(Record, CsvAndJsonRows) {
    // With a packet id the row gains an eighth column, quoted like the lot because of its comma.
    // In the JSON the comma needs no care, and the numbers stand without quotes.
    const PacketRecord r{start, "B,02", 2, 1, 100, 100, "full", "B,02-2-001", {}};
    EXPECT_EQ(csv_row(r), iso_time(start) + ",\"B,02\",2,1,100,100,full,\"B,02-2-001\"");
    EXPECT_EQ(json_line(r), "{\"time\":\"" + iso_time(start) +
                                "\",\"lot\":\"B,02\",\"batch\":2,\"packet\":1,\"seeds\":100,"
                                "\"target\":100,\"event\":\"full\",\"packet_id\":\"B,02-2-001\"}");
}

// A text a spreadsheet would take for a formula goes behind a ', whatever line breaks come
// first, and comes back as it was.
TEST(Record, TheFormulaGuardSeesThroughLineBreaks) {
    for (const std::string text :
         {"=SUM(A1)", "+1", "-5", "@home", "\r=x", "\n=x", "\r\n@x", "\n\n+1", "'=x"}) {
        SCOPED_TRACE(::testing::PrintToString(text));
        EXPECT_EQ(csv_text(text), "'" + text);
        EXPECT_EQ(read_csv_text(csv_text(text)), text);
    }
    for (const std::string text : {"W-14", "a=b", "\r\nx", "", "'plain"}) {
        EXPECT_EQ(csv_text(text), text) << ::testing::PrintToString(text);
        EXPECT_EQ(read_csv_text(text), text);
    }
}

TEST(Record, AFileThatTakesNothingIsSaidAtOnce) {
    // Linux lets /dev/full be opened but fails every write to it for want of space. So check()
    // finds nothing wrong, and the CSV's failure comes out in open().
    RecordWriter writer("/dev/full", "", FileMode::force, {});
    EXPECT_EQ(writer.check(), "");
    // The first 24 characters are the message up to the reason, which is not compared.
    EXPECT_EQ(writer.open().substr(0, 24), "cannot write /dev/full: ");
    RecordWriter json("", "/dev/full", FileMode::force, {});
    // The JSON file opens without an error, so here the full disk shows only when the first record
    // is written.
    ASSERT_EQ(json.open(), "");
    EXPECT_FALSE(json.write({start, "A", 1, 1, 5, 5, "full", {}, {}})) << "a full disk";
}

// Every field of a record, with the texts a lab's plan can hold, through the CSV and back.
TEST(RunFile, EveryFieldComesBackThroughTheCsv) {
    // Quotes, commas and line breaks test the quoting, and a leading =, - or @ the mark against
    // formulas. The text '=x begins with an apostrophe of its own, so the reader must take off
    // only what the writer put on. The numbers include 0 seeds and 32767.
    std::vector<PacketRecord> records = {
        {start, "say \"hi\", twice", 3, 7, 32767, 32767, "full", {}, {{"germplasm", "G\n2"}}},
        {start + seconds(1), "=SUM(A1)", 1, 1, 0, 50, "stopped", {}, {{"germplasm", "-5"}}},
        {start + seconds(2), "line\nbreak", 200, 32767, 1, 1, "dump", {}, {{"germplasm", ""}}},
        {start + seconds(3), "@home +1", 2, 2, 50, 50, "recycle", {}, {{"germplasm", "'=x"}}},
        {start + seconds(4), "12\" bag", 2, 3, 50, 50, "reset", {}, {{"germplasm", "a\"b"}}},
    };
    // The extra column is named in the header exactly as in the records' extra fields, since the
    // values must come back under that name.
    std::string text = csv::join(csv_columns({"germplasm"})) + "\n";
    for (const PacketRecord& r : records) text += csv_row(r) + "\n";
    // A spreadsheet shows these as text, not as a formula.
    EXPECT_NE(text.find(",'=SUM(A1),"), std::string::npos) << text;
    EXPECT_NE(text.find(",'-5"), std::string::npos) << text;
    std::istringstream in(text);
    const RunFile file = read_run_csv(in, "run.csv");
    ASSERT_EQ(file.error, "");
    EXPECT_TRUE(file.warnings.empty());
    EXPECT_EQ(file.records, records);
}

TEST(RunFile, ADamagedLastRowIsLeftOutWithAWarning) {
    const std::string good =
        "time,lot,batch,packet,seeds,target,event\n" + csv_row(a_run()[0]) + "\n";
    // One row ends after five of seven fields, the other inside an open quote, and neither has a
    // line end, as when writing breaks off. The header is row 1 and the good record row 2, so the
    // warning names row 3.
    for (const std::string& last :
         {std::string("2027-01-15T08:00:00Z,A,1,1,5"), std::string("2027-01-15T08:00:00Z,\"A,1")}) {
        std::istringstream in(good + last);
        const RunFile file = read_run_csv(in, "run.csv");
        EXPECT_EQ(file.error, "");
        ASSERT_EQ(file.records.size(), 1u) << last;
        ASSERT_EQ(file.warnings.size(), 1u);
        EXPECT_NE(file.warnings[0].find("run.csv row 3"), std::string::npos) << file.warnings[0];
    }
}

TEST(Summary, PerLotPacketsSeedsAndRate) {
    const auto lots = summarize(a_run());
    ASSERT_EQ(lots.size(), 2u);
    EXPECT_EQ(lots[0].lot, "W-01");
    EXPECT_EQ(lots[0].packets, 3);
    EXPECT_EQ(lots[0].seeds, 151);
    EXPECT_EQ(lots[0].target_seeds, 150);
    EXPECT_EQ(lots[0].fewest, 50);
    EXPECT_EQ(lots[0].most, 51);
    // Off target is the packet of 51; its extra seed also makes 151 seeds against a target of 150.
    EXPECT_EQ(lots[0].off_target, 1);
    ASSERT_TRUE(lots[0].packets_per_hour);
    EXPECT_DOUBLE_EQ(*lots[0].packets_per_hour, 120.0);  // 2 intervals in 60 s
    // The stopped packet is kept apart: it counts in cut_short and its 37 seeds in
    // seeds_cut_short, not among the lot's packets.
    EXPECT_EQ(lots[1].packets, 1);
    EXPECT_EQ(lots[1].cut_short, 1);
    EXPECT_EQ(lots[1].seeds_cut_short, 37);
    EXPECT_FALSE(lots[1].packets_per_hour) << "one packet gives no rate";

    // The whole run's rate, as a lot's, from its first full packet to its last: the packet
    // stopped 10 s after the last full one is no packet made.
    const LotSummary all = all_lots(lots);
    ASSERT_TRUE(all.packets_per_hour);
    // Four full packets make three intervals, the last of them 100 s after the first: 108 an hour.
    // Measured to the stopped packet, 110 s, it would be about 98. The rates of the lots cannot be
    // averaged for this, as B,02 has none.
    EXPECT_DOUBLE_EQ(*all.packets_per_hour, 3 * 3600.0 / 100);

    const std::string text = summary_text(lots);
    EXPECT_NE(text.find("W-01"), std::string::npos);
    EXPECT_NE(text.find("all lots"), std::string::npos);
}

// A lot that has only a packet cut short (stopped at once, dumped) made no full packet: it
// has no rate of its own and leaves the whole run's rate as its full packets give it, wherever
// it stands in the run.
TEST(Summary, ALotWithOnlyAPacketCutShortLeavesTheRunsRateAlone) {
    for (const seconds cut_at : {seconds(-600), seconds(30), seconds(900)}) {
        std::vector<PacketRecord> run = a_run();
        run.push_back({start + cut_at, "C-03", 3, 1, 4, 50, "stopped", {}, {}});
        const auto lots = summarize(run);
        ASSERT_EQ(lots.size(), 3u);
        EXPECT_EQ(lots[2].packets, 0);
        EXPECT_EQ(lots[2].cut_short, 1);
        EXPECT_FALSE(lots[2].packets_per_hour);
        const LotSummary all = all_lots(lots);
        ASSERT_TRUE(all.packets_per_hour) << cut_at.count();
        EXPECT_DOUBLE_EQ(*all.packets_per_hour, 3 * 3600.0 / 100) << cut_at.count();
        EXPECT_EQ(all.cut_short, 2);
    }
}

TEST(RunFile, WhatRunWritesReportReads) {
    // The seven fixed columns only. The records have no packet id and no extra fields, and must
    // come back with both still empty.
    std::string text = "time,lot,batch,packet,seeds,target,event\n";
    for (const PacketRecord& r : a_run()) text += csv_row(r) + "\n";
    std::istringstream in(text);
    const RunFile file = read_run_csv(in, "run.csv");
    ASSERT_EQ(file.error, "");
    EXPECT_EQ(file.records, a_run());
}

TEST(RunFile, DamagedFilesAreRefusedWithTheirRow) {
    struct Case {
        std::string text;
        std::string error;
    };
    // In the last two cases a good row follows the damaged one. A damaged last row would only be
    // left out with a warning, but one with rows behind it refuses the file.
    const Case cases[] = {
        {"", "run.csv: the file is empty"},
        {"time,lot\n",
         "run.csv row 1: the header has no column \"batch\" (is this a file written by seedhost "
         "run --out?)"},
        {"time,lot,batch,packet,seeds,target,event\nyesterday,A,1,1,5,5,full\n"
         "2027-01-15T08:00:00Z,A,1,1,5,5,full\n",
         "run.csv row 2: time \"yesterday\" is not an ISO 8601 time"},
        {"time,lot,batch,packet,seeds,target,event\n2027-01-15T08:00:00Z,A,1,one,5,5,full\n"
         "2027-01-15T08:00:00Z,A,1,1,5,5,full\n",
         "run.csv row 2: batch, packet, seeds and target must be whole numbers"},
    };
    for (const Case& c : cases) {
        std::istringstream in(c.text);
        EXPECT_EQ(read_run_csv(in, "run.csv").error, c.error);
    }
}

TEST(HtmlReport, LotsThatNeverRanAndAnAllLotsRow) {
    // NEVER-1 has no record in the run; it is handed over separately and still gets a row, with 0
    // packets.
    const std::string page = html_report(a_run(), "run 3", {"NEVER-1"});
    const auto never = page.find("NEVER-1</td><td>0</td>");
    EXPECT_NE(never, std::string::npos) << "a lot of the plan with nothing counted";
    // Four full packets, three and one, and 151 + 100 = 251 seeds; the 37 of the stopped packet
    // are not in the sum.
    const auto all = page.find("<tr class=\"all\"><td>all lots</td><td>4</td><td>251</td>");
    EXPECT_NE(all, std::string::npos) << page;
    EXPECT_LT(never, all) << "the whole run comes last";
    // With a single lot the total would repeat its row, so there is none.
    EXPECT_EQ(html_report({a_run()[0]}, "one lot").find("all lots"), std::string::npos);
}

// Each number sits under the right end of its heading, and no line is wider than a terminal.
TEST(Summary, TheTableFitsEightyColumnsWithNumbersUnderTheirHeadings) {
    auto run = a_run();
    run[0].lot = "a lot id far longer than its column";
    for (std::size_t i = 3; i < run.size(); ++i) run[i].lot = "Ünïcødé-Kärntner-2026";
    const std::string text = summary_text(summarize(run));
    std::istringstream lines(text);
    std::vector<std::string> rows;
    for (std::string line; std::getline(lines, line);) rows.push_back(line);
    ASSERT_EQ(rows.size(), 5u) << text;  // the heading, three lots, all lots
    // A lot too long for its column is cut at a character, with the tables' mark.
    EXPECT_TRUE(rows[1].starts_with("a lot id far ~ ")) << rows[1];
    EXPECT_TRUE(rows[3].starts_with("Ünïcødé-Kärnt~ ")) << rows[3];
    // What follows the lot's 14 columns.
    auto numbers = [](const std::string& line) {
        const auto characters = characters_of(line);
        std::string rest;
        for (std::size_t i = 14; i < characters.size(); ++i) rest += characters[i];
        return rest;
    };
    auto ends = [](const std::string& line) {
        std::vector<std::size_t> at;
        for (std::size_t i = 0; i < line.size(); ++i)
            if (line[i] != ' ' && (i + 1 == line.size() || line[i + 1] == ' ')) at.push_back(i);
        return at;
    };
    // The headings' ends, "off target" being one heading.
    std::vector<std::size_t> headings = ends(numbers(rows[0]));
    headings.erase(headings.begin() + 4);
    for (const std::string& row : rows) {
        EXPECT_LE(text_columns(row), 80u) << row;
        if (&row != &rows[0]) {
            EXPECT_EQ(ends(numbers(row)), headings) << row;
        }
    }
}

TEST(HtmlReport, SelfContainedWithBothChartsAndEscapedLots) {
    auto run = a_run();
    run[0].lot = "<W&01>";
    const std::string page = html_report(run, "Run <1>");
    EXPECT_NE(page.find("<title>Run &lt;1&gt;</title>"), std::string::npos);
    EXPECT_NE(page.find("&lt;W&amp;01&gt;"), std::string::npos);
    EXPECT_EQ(page.find("<W&01>"), std::string::npos);
    EXPECT_NE(page.find("aria-label=\"seeds per packet against the target\""), std::string::npos);
    EXPECT_NE(page.find("aria-label=\"packets over time\""), std::string::npos);
    // One circle per packet in each chart.
    std::size_t circles = 0;
    // The search goes on one character behind each hit, or it would find the same circle forever.
    for (std::size_t at = page.find("<circle"); at != std::string::npos;
         at = page.find("<circle", at + 1))
        ++circles;
    // Five packets in two charts make ten circles, the stopped packet among them.
    EXPECT_EQ(circles, 2 * run.size());
    // Nothing to fetch: no scripts, no links, no address but the SVG namespace's name.
    std::string fetchable = page;
    const std::string svg_namespace = "xmlns=\"http://www.w3.org/2000/svg\"";
    // The namespace's name contains "http" and would trip the search below. Each search starts
    // again from the front because erasing shifts the text, and it ends because each pass removes
    // one occurrence.
    for (auto at = fetchable.find(svg_namespace); at != std::string::npos;
         at = fetchable.find(svg_namespace))
        fetchable.erase(at, svg_namespace.size());
    for (const char* fetch : {"<script", "<link", "src=", "url(", "http", "@import"})
        EXPECT_EQ(fetchable.find(fetch), std::string::npos) << fetch;
    // A run without records still gives a page, which says so.
    EXPECT_NE(html_report({}, "empty").find("No packets were recorded."), std::string::npos);
}

// Packets weighed: a table per lot (the weighed packets' grams and mean seed, the lot's TSW) and
// a point per weighed packet on a scale fine enough for grams; a run weighed nowhere has none.
TEST(HtmlReport, WeightsAsATableAndAChartOfEachPacketsGrams) {
    const auto run = a_run();
    ReportWeights weights;
    weights.grams = {2.05, 2.1, std::nullopt, 4.2, 1.554};
    LotWeight tsw;
    tsw.lot = "B,02";
    tsw.replicates = 8;
    tsw.tsw_g = 41.95;
    tsw.seeds_per_gram = 23.84;
    tsw.cv_percent = 1.25;
    weights.lots = {tsw};
    const std::string page = html_report(run, "weighed", {}, weights);
    EXPECT_NE(page.find("aria-label=\"grams per packet\""), std::string::npos);
    std::size_t circles = 0;
    for (std::size_t at = page.find("<circle"); at != std::string::npos;
         at = page.find("<circle", at + 1))
        ++circles;
    EXPECT_EQ(circles, 2 * run.size() + 4);  // the weighed packets' points besides
    // Each weighed packet's point stands where its packet does in the seeds chart.
    std::vector<std::string> across;
    for (std::size_t at = page.find("<circle cx=\""); at != std::string::npos;
         at = page.find("<circle cx=\"", at + 1))
        across.push_back(page.substr(at + 12, page.find('"', at + 12) - at - 12));
    ASSERT_EQ(across.size(), 2 * run.size() + 4);
    EXPECT_EQ(std::vector<std::string>(across.end() - 4, across.end()),
              (std::vector<std::string>{across[0], across[1], across[3], across[4]}));
    // W-01: two packets weighed, 101 seeds in 4.15 g; B,02 both, 137 seeds in 5.754 g.
    EXPECT_NE(page.find("W-01</td><td>2</td><td>101</td><td>4.150</td><td>41.089</td><td>–"),
              std::string::npos);
    EXPECT_NE(page.find("B,02</td><td>2</td><td>137</td><td>5.754</td><td>42.000</td><td>41.95"
                        "</td><td>23.8</td><td>1.25</td>"),
              std::string::npos);
    // Ticks in grams: a step below one gram shows its decimals.
    EXPECT_NE(page.find(">4</text>"), std::string::npos);
    ReportWeights close;
    close.grams = {0.412, 0.415, std::nullopt, std::nullopt, std::nullopt};
    EXPECT_NE(html_report(run, "close", {}, close).find(">0.412</text>"), std::string::npos);
    EXPECT_NE(page.find("4.200 g, 100 seeds, 42.000 mg per seed"), std::string::npos);
    EXPECT_EQ(weight_summary_text(run, weights),
              "lot W-01: 2 packets weighed, 4.150 g, 41.089 mg per seed\n"
              "lot B,02: 2 packets weighed, 5.754 g, 42.000 mg per seed; TSW 41.95 g, 23.8 seeds "
              "per gram (8 replicates, CV 1.25 %)\n");

    EXPECT_EQ(html_report(run, "unweighed").find("Weights"), std::string::npos);
    ReportWeights none;
    none.grams.assign(run.size(), std::nullopt);
    EXPECT_EQ(html_report(run, "unweighed", {}, none).find("Weights"), std::string::npos);
    EXPECT_EQ(weight_summary_text(run, none), "");
}

}  // namespace
}  // namespace host
