#include "input/Proposals.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

using polychoric::Delimiter;
using polychoric::Records;

TEST(Proposals, IdentifierColumn) {
    const struct {
        const char* what;
        Records records;
        int id;
    } cases[] = {
        {"codes only, repeated", {{"a", "b"}, {"1", "2"}, {"1", "3"}, {"2", "2"}}, -1},
        {"text in every row", {{"a", "who"}, {"1", "x"}, {"1", "x"}, {"2", "y"}}, 1},
        {"a different number in every row", {{"n", "a"}, {"10", "1"}, {"11", "1"}, {"12", "2"}}, 0},
        {"not in every row", {{"n", "a"}, {"10", "1"}, {"", "1"}, {"12", "2"}}, -1},
        {"NA is no identifier", {{"n", "a"}, {"x", "1"}, {"NA", "1"}, {"y", "2"}}, -1},
        {"one row: distinct proves nothing", {{"n", "a"}, {"10", "1"}}, -1},
        {"one row of text", {{"n", "a"}, {"x", "1"}}, 0},
        {"the header alone", {{"n", "a"}}, -1},
        {"a short row is the reader's to report", {{"n", "a"}, {"x", "1"}, {"y"}}, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(polychoric::ProposeIdColumn(c.records), c.id) << c.what;
}

// Judged by the delimiter's rule: "1.000" is a code between commas, not between semicolons.
TEST(Proposals, ColumnsToLeaveOutByTheDelimitersRule) {
    const Records thousands{{"a", "b"}, {"1.000", "1"}, {"2", "2"}};
    EXPECT_EQ(polychoric::ProposeDropColumns(thousands, -1), std::vector<int>{});
    EXPECT_EQ(polychoric::ProposeDropColumns(thousands, -1, Delimiter{';', false}), std::vector<int>{0});
    // Text is proposed, the identifiers' column and missing marks are not; TRUE is a code.
    const Records words{{"id", "a", "b", "c"}, {"x", "low", "TRUE", "1"}, {"y", "NA", "FALSE", "."}, {"z", "", "1", "2"}};
    EXPECT_EQ(polychoric::ProposeDropColumns(words, 0), std::vector<int>{1});
    EXPECT_EQ(polychoric::ProposeDropColumns(words, -1), (std::vector<int>{0, 1}));
    EXPECT_EQ(polychoric::ProposeDropColumns({}, -1), std::vector<int>{});
}

// The rule itself is StandApartCodes' (CodeHints_test); here what the
// records hand it: every column but the identifiers', codes only, one list.
TEST(Proposals, MissingCodesOverTheColumns) {
    Records records{{"id", "a", "b", "note"}};
    for (int k = 0; k < 100; ++k)
        records.push_back({std::to_string(k % 20 == 0 ? 999 : 1 + k % 5), std::to_string(1 + k % 5),
                           std::to_string(1 + (k / 5) % 5), "free text"});
    for (int k = 0; k < 3; ++k) records.push_back({"1", "-99", "-99", "x"});
    records.push_back({"2", "9", "2", "y"});  // 9 stands apart above a's scale
    EXPECT_EQ(polychoric::ProposeMissingCodes(records, 0), (std::vector<std::int32_t>{-99, 9}));
    EXPECT_EQ(polychoric::ProposeMissingCodes(records, -1), (std::vector<std::int32_t>{-99, 9, 999}));
    EXPECT_EQ(polychoric::ProposeMissingCodes({}, -1), std::vector<std::int32_t>{});
}

TEST(Proposals, CodesAsTyped) {
    using Codes = std::optional<std::vector<std::int32_t>>;
    const struct {
        const char* text;
        Codes codes;
    } cases[] = {
        {"-99, 9 99", Codes{{-99, 9, 99}}},
        {"", Codes{std::vector<std::int32_t>{}}},
        {" ;, \t", Codes{std::vector<std::int32_t>{}}},
        {"+7;;-8,\n9\r\n10\v11\f12", Codes{{7, -8, 9, 10, 11, 12}}},
        {"9.5", std::nullopt},
        {"-99, x", std::nullopt},
        {"2147483647 -2147483648", Codes{{2147483647, -2147483647 - 1}}},
        {"2147483648", std::nullopt},
        {"9\xc2\xa0" "99", std::nullopt},  // a no-break space is no space between codes
    };
    for (const auto& c : cases) EXPECT_EQ(polychoric::ParseCodes(c.text), c.codes) << c.text;
}

// As the reader lays a table out: R's write.table leaves the row names'
// header field out, write.csv leaves it empty, pandas names it "Unnamed: 0".
TEST(Proposals, RowNamesAsTheReaderFindsThem) {
    Records shortHeader{{"a", "b"}, {"r1", "1", "2"}, {"r2", "2", "1"}};
    EXPECT_FALSE(polychoric::HoldsRowNames(shortHeader));
    polychoric::PutBackRowNamesField(shortHeader);
    EXPECT_EQ(shortHeader[0], (std::vector<std::string>{"", "a", "b"}));
    EXPECT_TRUE(polychoric::HoldsRowNames(shortHeader));
    polychoric::PutBackRowNamesField(shortHeader);  // once only: the rows are no longer longer
    EXPECT_EQ(shortHeader[0].size(), 3u);
    EXPECT_TRUE(polychoric::HoldsRowNames({{" ", "a"}, {"r1", "1"}}));
    EXPECT_TRUE(polychoric::HoldsRowNames({{"Unnamed: 0", "a"}, {"0", "1"}}));
    EXPECT_FALSE(polychoric::HoldsRowNames({{""}, {"1"}}));  // a lone column is the variable
    EXPECT_FALSE(polychoric::HoldsRowNames({{"id", "a"}, {"r1", "1"}}));
    EXPECT_FALSE(polychoric::HoldsRowNames({}));
    Records headerOnly{{"a", "b"}};
    polychoric::PutBackRowNamesField(headerOnly);
    EXPECT_EQ(headerOnly[0].size(), 2u);
}

}  // namespace
