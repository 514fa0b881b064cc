// A plan as the page shows it: every row with what is wrong with it, the checks across rows on
// the row they name, and the lots of a good plan.
#include "host/run/plan_check.h"

#include <gtest/gtest.h>

namespace host {
namespace {

// Pairs each row's number in the file with its error text, so that one comparison checks which
// rows are listed, in what order and with what message. An empty text marks a row with no fault of
// its own.
std::vector<std::pair<int, std::string>> row_errors(const nlohmann::json& checked) {
    std::vector<std::pair<int, std::string>> rows;
    for (const auto& row : checked["rows"]) rows.emplace_back(row["row"], row["error"]);
    return rows;
}

TEST(PlanCheck, EachRowIsCheckedAsARunChecksIt) {
    PlanResult result;
    const auto checked = check_plan(
        "lot,packets,seeds,seed_type\r\nA,10,50,WHEAT\r\n\r\nB,10,0,WHEAT\r\nC,x,5,WHEAT\r\n"
        "D,1,5,OATS\r\nE,1\r\n",
        "plan.csv", result);
    // The blank line is not listed but is still counted: the header is row 1, A row 2, the blank
    // row 3, so B is row 4 and E row 7.
    EXPECT_EQ(row_errors(checked),
              (std::vector<std::pair<int, std::string>>{{2, ""},
                                                        {4, "seeds \"0\" is outside 1 to 32767"},
                                                        {5, "packets \"x\" is not a whole number"},
                                                        {6, ""},
                                                        {7, "2 fields where the header has 4"}}));
    // Rows after a faulty one are still checked, but the plan's own error is the first fault
    // alone, with the file name and row in front: row 4 here, although rows 5 and 7 are wrong too.
    EXPECT_EQ(checked["error"], result.error);
    EXPECT_EQ(result.error, "plan.csv row 4: seeds \"0\" is outside 1 to 32767");
    EXPECT_EQ(checked["header"],
              (std::vector<std::string>{"lot", "packets", "seeds", "seed_type"}));
    EXPECT_TRUE(checked["lots"].empty()) << "a plan that cannot run offers no lots";
}

TEST(PlanCheck, AFaultAcrossRowsIsShownOnTheRowItNames) {
    struct Case {
        const char* plan;
        const char* says;
    };
    // Each row here is good by itself; the fault shows only against an earlier one. It has to land
    // on the later row, the last in both plans, and leave the first row clean.
    for (const Case& c :
         {Case{"lot,packets,seeds,seed_type\nA,1,5,WHEAT\nA,1,5,OATS\n",
               "differs from the lot's first row (row 2)"},
          Case{"lot,packets,seeds\nA,1,5\nB,1,5\nA,1,5\n", "keep a lot's rows together"}}) {
        PlanResult result;
        const auto checked = check_plan(c.plan, "p", result);
        const auto& rows = checked["rows"];
        // This must stop the test: the lines below index the array, and with a single row the
        // first and last would be the same one.
        ASSERT_GE(rows.size(), 2u);
        EXPECT_EQ(rows[0]["error"], "") << c.plan;
        const std::string last = rows.back()["error"];
        EXPECT_NE(last.find(c.says), std::string::npos) << c.plan << ": " << last;
    }
}

TEST(PlanCheck, AGoodPlanGivesItsLotsInOrder) {
    PlanResult result;
    const auto checked = check_plan("lot,packets,seeds\nA,2,10\nA,1,50\nB,3,20\n", "p", result);
    EXPECT_EQ(checked["error"], "");
    ASSERT_EQ(checked["lots"].size(), 2u);
    // The rows of a lot are summed: A has 2 + 1 = 3 packets and 2 x 10 + 1 x 50 = 70 seeds. The
    // seeds are the lot's total, not a packet's count.
    EXPECT_EQ(checked["lots"][0],
              (nlohmann::json{{"lot", "A"}, {"batches", 2}, {"packets", 3}, {"seeds", 70}}));
    EXPECT_EQ(checked["lots"][1],
              (nlohmann::json{{"lot", "B"}, {"batches", 1}, {"packets", 3}, {"seeds", 60}}));
    EXPECT_EQ(result.plan.batches.size(), 3u);
}

TEST(PlanCheck, AnEmptyOrHeaderOnlyFileHasNoRowsAndSaysWhy) {
    for (const char* text : {"", "lot,packets,seeds\n"}) {
        PlanResult result;
        const auto checked = check_plan(text, "p", result);
        // With no row to carry a message, the reason can only stand in the result's error.
        EXPECT_TRUE(checked["rows"].empty()) << text;
        EXPECT_FALSE(result.error.empty()) << text;
    }
}

}  // namespace
}  // namespace host
