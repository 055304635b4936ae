/*
 * Checks how a data set becomes the numbers that estimation starts from: the correlation of the
 * codes, counts per category, cumulative proportions and normal thresholds. It also checks which
 * data sets are refused as unusable. The fixture runs the summary against a report file on disk,
 * so that one call yields both the returned values and the printed text for comparison. The
 * refusal cases need no report: they call the check directly and look for a part of the
 * exception's message.
 */
#include "estimation/Summary.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "output/ResultReport.h"
#include "run/Stages.h"
#include "../../TestData.h"
#include "../TestFiles.h"

namespace {

using polychoric::DataSet;

using testdata::DataOf;

// rev is 5 - x element by element, so its correlation with x is -1. The constant column has zero
// variance, which leaves r undefined: NaN is expected, not 0.
TEST(CalcCor, IdenticalReversedAndConstantColumns) {
    const std::vector<std::int32_t> x = {1, 3, 2, 4, 4, 1, 2}, rev = {4, 2, 3, 1, 1, 4, 3};
    const std::vector<std::int32_t> flat = {2, 2, 2, 2, 2, 2, 2};
    EXPECT_NEAR(cmmn::CalcCor(x.data(), x.data(), 7), 1.0, 1e-15);
    EXPECT_NEAR(cmmn::CalcCor(x.data(), rev.data(), 7), -1.0, 1e-15);
    EXPECT_TRUE(std::isnan(cmmn::CalcCor(x.data(), flat.data(), 7)));
    // By hand: x = (1,2,3), y = (1,3,2) give Sxy = 1 and Sxx = Syy = 2, so r = 0.5.
    const std::vector<std::int32_t> a = {1, 2, 3}, b = {1, 3, 2};
    EXPECT_NEAR(cmmn::CalcCor(a.data(), b.data(), 3), 0.5, 1e-15);
}

class SummaryTest : public testing::Test {
protected:
    TempDir dir;
    // The report is closed before it is read back, so that the file holds all that was written.
    // text belongs to the latest run.
    polychoric::Summary run(const DataSet& d) {
        polychoric::ResultReport report;
        report.Open(dir / "r.txt");
        polychoric::Summary s = polychoric::SummariseData(d, report);
        report.Close();
        text = readFile(dir / "r.txt");
        return s;
    }
    std::string text;
};

TEST_F(SummaryTest, ProportionsThresholdsAndTheMatrix) {
    // Variable 0: codes 1,1,2,2 (proportion 0.5 -> threshold exactly 0).
    // Variable 1: four categories, category 2 empty -> two equal thresholds.
    const DataSet d = DataOf({2, 4}, {{1, 1}, {1, 3}, {2, 4}, {2, 3}});
    const polychoric::Summary s = run(d);
    // The last cumulative proportion, 1 by definition, is not stored: two categories give one
    // entry.
    EXPECT_EQ(s.Cumx[0], (std::vector<double>{0.5}));
    EXPECT_EQ(s.Cx[0][0], 0.0);
    EXPECT_EQ(s.Nk[1], (std::vector<std::int32_t>{1, 0, 2, 1}));
    // Counts 1, 0, 2, 1 of 4 cases accumulate to 1/4, 1/4, 3/4; the empty category repeats the
    // value before it.
    EXPECT_EQ(s.Cumx[1], (std::vector<double>{0.25, 0.25, 0.75}));
    ASSERT_EQ(s.Cx[1].size(), 3u);
    EXPECT_EQ(s.Cx[1][0], s.Cx[1][1]);
    EXPECT_NEAR(s.Cx[1][2], 0.6744897501960817, 1e-12);  // Phi^-1(0.75)
    EXPECT_EQ(s.r[0][0], 1.0);
    EXPECT_EQ(s.r[1][1], 1.0);
    EXPECT_EQ(s.r[0][1], s.r[1][0]);
    EXPECT_EQ(std::vector<std::int32_t>(s.Xcol[1].begin(), s.Xcol[1].end()), (std::vector<std::int32_t>{1, 3, 4, 3}));
    // K-1 lines per variable in both blocks.
    EXPECT_NE(text.find("Cumx[0][0] = 0.50000\r\n\r\nCumx[1][0] = 0.25000\r\nCumx[1][1] = 0.25000\r\n"
                        "Cumx[1][2] = 0.75000\r\n\r\n\r\nCx[0][0] = 0.00000\r\n"),
              std::string::npos);
    EXPECT_NE(text.find("Cx[1][2] = 0.67449\r\n\r\n"), std::string::npos);
    EXPECT_EQ(text.find("Cx[1][3]"), std::string::npos);
    // rfind from position 0 can match only there, so the report has to begin with the matrix.
    EXPECT_EQ(text.rfind("\r\nr = \r\n  1.00000  ", 0), 0u);
}

TEST(CheckUsable, RejectsWhatTheEstimationCannotHandle) {
    constexpr std::nullopt_t M = std::nullopt;
    struct Row {
        const char* what;
        DataSet data;
        std::string message;
    };
    // In the last row the first variable has codes 1, 1, 2 and passes on its own. The third case
    // lacks its partner, though, so the two complete cases both have code 1, which shows only when
    // the pair is examined.
    const std::vector<Row> rows = {
        {"one category", DataOf({2, 1}, {{1, 1}, {2, 1}}, {"a", "b"}),
         "variable b (2nd) has 1 category; at least two are needed"},
        {"a single category in use", DataOf({3, 2}, {{2, 1}, {2, 2}}, {"a", "b"}),
         "variable a (1st): every case with a value has category 2"},
        {"no value at all", DataOf({2, 2}, {{M, 1}, {M, 2}}), "variable (unnamed) (1st): no case has a value"},
        {"no case in common", DataOf({2, 2}, {{1, M}, {2, M}, {M, 1}, {M, 2}}),
         "the pair (unnamed) (1st) and (unnamed) (2nd) has no case where both are present"},
        {"one category among the common cases", DataOf({2, 2}, {{1, 1}, {1, 2}, {2, M}}),
         "among the 2 cases where both are present, variable (unnamed) (1st) has a single category"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        try {
            polychoric::CheckUsable(r.data);
            ADD_FAILURE() << "accepted";
        } catch (const polychoric::UnusableDataError& e) {
            EXPECT_NE(std::string(e.what()).find(r.message), std::string::npos) << e.what();
        }
    }
    EXPECT_NO_THROW(polychoric::CheckUsable(DataOf({2, 3}, {{1, 1}, {2, 3}})));
    // Unused end categories are left out rather than refused.
    EXPECT_NO_THROW(polychoric::CheckUsable(DataOf({3, 2}, {{2, 1}, {3, 2}})));
    // Here the highest category is unused; in the check above it was the lowest.
    EXPECT_NO_THROW(polychoric::CheckUsable(DataOf({2, 3}, {{1, 1}, {2, 2}})));
}

}  // namespace
