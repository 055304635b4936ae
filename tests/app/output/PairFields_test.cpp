#include "output/PairFields.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "estimation/Summary.h"
#include "output/Outputs.h"
#include "../../TestData.h"

namespace {

using polychoric::PairEstimate;
using polychoric::PairField;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// flat: only the flat tables' fields; joint: with the joint mode's.
std::vector<std::string> tableNames(bool flat = false, bool joint = true) {
    std::vector<std::string> names;
    for (const PairField& f : polychoric::PairFields())
        if ((!flat || f.flat) && (joint || !f.joint)) names.push_back(f.name);
    return names;
}

// A flat table's header back to the fields: ci95_lower and ci95_upper are ci95.
std::vector<std::string> collapse(const std::vector<std::string>& header) {
    std::vector<std::string> out;
    for (const std::string& column : header) {
        std::string name = column;
        for (const PairField& f : polychoric::PairFields())
            for (const std::string& part : f.parts)
                if (column == std::string(f.name) + "_" + part) name = f.name;
        if (out.empty() || out.back() != name) out.push_back(name);
    }
    return out;
}

// An estimate whose every field differs from its default, with a NaN, an
// infinity and negative zero among them.
PairEstimate sample() {
    PairEstimate e;
    e.mean = 0.1 + 1e-17, e.q1 = -0.0, e.median = 0.3, e.q3 = 0.4, e.lower = -0.95, e.upper = 0.999999999;
    e.adaptiveChains = 7, e.sgm_rho = 0.123456789012345678, e.n = 41;
    e.exactSteps = 123456789012, e.boundedSteps = 5, e.boundsFailed = true;
    auto& g = e.diagnostics;
    g.sd = 0.05, g.rhat = 1.2, g.essBulk = kNaN, g.essTail = std::numeric_limits<double>::infinity();
    g.mcseMean = 1e-300, g.mle = 1.0, g.mleSe = kNaN, g.mleAtBoundary = true;
    g.acceptance = {0.41, 0.42, 0.43, 0.44};
    g.draws = {{0.1, 0.2}, {0.3, -0.0}, {1.0 / 3.0, 2.0}, {kNaN, 5e-324}};
    auto& t = e.joint;
    t.sampled = true, t.mle = -0.25, t.mleSe = kNaN, t.mleAtBoundary = true;
    t.xMean = {-1.5, kNaN, 0.25}, t.xSd = {0.1, kNaN, -0.0}, t.yMean = {0.5}, t.ySd = {1e-300};
    t.xRhat = {1.0}, t.yRhat = {1.1}, t.xEssBulk = {400.5}, t.yEssBulk = {kNaN}, t.xEssTail = {3.0}, t.yEssTail = {4.0};
    t.xMcse = {0.01}, t.yMcse = {0.02}, t.mergedX = {2.0}, t.mergedY = {};
    return e;
}

// Equal to the last bit; a NaN equals a NaN.
bool same(double a, double b) { return (std::isnan(a) && std::isnan(b)) || std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

struct Fixture {
    polychoric::DataSet data = testdata::DataOf({2, 2, 3}, {{1, 1, 1}, {2, 2, 3}, {1, 2, 2}, {2, 1, 3}}, {"a", "b,c", "d"});
    polychoric::Summary summary = polychoric::SummariseData(data);
    polychoric::EstimationResult result;
    std::string path = "data.csv";
    Fixture() {
        result.RMean = result.RMed = polychoric::Matrix(3, std::vector<double>(3, 1.0));
        for (int k = 0; k < 3; ++k) result.pairs.push_back(sample());
    }
    polychoric::FinishedRun run() const { return {path, path, data, summary, result}; }
};

// The one table's names in the JSON, the CSV and the MPI message (R and
// Python take the CSV's columns: python/tests and r/tests compare theirs with
// the command line's CSV).
TEST(PairFields, TheJsonTheCsvAndTheMpiMessageUseTheTablesNames) {
    const Fixture f;
    const auto j = nlohmann::ordered_json::parse(polychoric::ResultsJson(f.run()));
    std::vector<std::string> json;
    for (const auto& [name, value] : j["pairs"][0].items()) json.push_back(name);
    EXPECT_EQ(json, tableNames());

    std::istringstream csv(polychoric::ResultsCsv(f.run()));
    std::string line;
    std::getline(csv, line);
    std::vector<std::string> header;
    std::istringstream fields(line);
    for (std::string column; std::getline(fields, column, ',');) header.push_back(column);
    EXPECT_EQ(collapse(header), tableNames(true));
    // The names files already written rely on, as they were.
    EXPECT_EQ(line.substr(0, line.find(",warning,")),
              "x,y,name_x,name_y,n,mean,sd,q1,median,q3,ci95_lower,ci95_upper,mle,mle_se,mle_at_boundary,rhat,ess_bulk,"
              "ess_tail,mcse_mean,adaptive_chains,proposal_sd,acceptance_0,acceptance_1,acceptance_2,acceptance_3");

    const PairEstimate e = sample();
    EXPECT_EQ(polychoric::PairMessageFields(polychoric::PairMessage(0, {0, 1, f.data, e})), tableNames());
}

// With the thresholds fixed (the default) the JSON and the CSV hold the
// fields they always had, none of the joint mode's.
TEST(PairFields, TheFixedModeShowsNoneOfTheJointFields) {
    Fixture f;
    for (PairEstimate& e : f.result.pairs) e.joint = {};
    const auto j = nlohmann::ordered_json::parse(polychoric::ResultsJson(f.run()));
    std::vector<std::string> json;
    for (const auto& [name, value] : j["pairs"][0].items()) json.push_back(name);
    EXPECT_EQ(json, tableNames(false, false));
    std::istringstream csv(polychoric::ResultsCsv(f.run()));
    std::string line;
    std::getline(csv, line);
    EXPECT_EQ(line,
              "x,y,name_x,name_y,n,mean,sd,q1,median,q3,ci95_lower,ci95_upper,mle,mle_se,mle_at_boundary,rhat,ess_bulk,"
              "ess_tail,mcse_mean,adaptive_chains,proposal_sd,acceptance_0,acceptance_1,acceptance_2,acceptance_3,"
              "warning,warnings,mcse_ci95_lower,mcse_ci95_upper");
}

TEST(PairFields, AnEstimateCrossesBetweenRanksToTheLastBit) {
    const Fixture f;
    const PairEstimate e = sample();
    std::size_t k = 0;
    const PairEstimate back = polychoric::FromPairMessage(polychoric::PairMessage(2, {1, 2, f.data, e}), k);
    EXPECT_EQ(k, 2u);
    // Every field the estimate holds reads back the same.
    for (const PairField& field : polychoric::PairFields()) {
        if (!field.store) continue;
        SCOPED_TRACE(field.name);
        const polychoric::PairView a{1, 2, f.data, e}, b{1, 2, f.data, back};
        const polychoric::FieldValue va = field.read(a), vb = field.read(b);
        ASSERT_EQ(va.index(), vb.index());
        if (const double* x = std::get_if<double>(&va)) {
            EXPECT_TRUE(same(*x, std::get<double>(vb))) << *x << " " << std::get<double>(vb);
        } else if (const auto* xs = std::get_if<std::vector<double>>(&va)) {
            const auto& ys = std::get<std::vector<double>>(vb);
            ASSERT_EQ(xs->size(), ys.size());
            for (std::size_t c = 0; c < xs->size(); ++c) EXPECT_TRUE(same((*xs)[c], ys[c]));
        } else {
            EXPECT_EQ(va, vb);
        }
    }
    // And what the outputs do not show.
    EXPECT_EQ(back.exactSteps, e.exactSteps);
    EXPECT_EQ(back.boundedSteps, e.boundedSteps);
    EXPECT_EQ(back.boundsFailed, e.boundsFailed);
    ASSERT_EQ(back.diagnostics.draws.size(), 4u);
    for (std::size_t c = 0; c < 4; ++c)
        for (std::size_t t = 0; t < 2; ++t) EXPECT_TRUE(same(back.diagnostics.draws[c][t], e.diagnostics.draws[c][t]));
    // The warnings follow from the estimate: the same on both sides.
    EXPECT_EQ(polychoric::PairWarnings(f.data, 1, 2, back), polychoric::PairWarnings(f.data, 1, 2, e));
}

TEST(PairFields, FlatColumnsOfListsAndTexts) {
    const Fixture f;
    PairEstimate e = sample();
    e.diagnostics.acceptance = {0.5};  // without the diagnostics of every chain
    const polychoric::PairView p{0, 1, f.data, e};
    for (const polychoric::FlatColumn& c : polychoric::FlatColumns()) {
        const polychoric::FieldValue v = polychoric::FlatValue(c, p);
        if (c.name == "acceptance_0") { EXPECT_EQ(std::get<double>(v), 0.5); }
        if (c.name == "acceptance_3") { EXPECT_TRUE(std::isnan(std::get<double>(v))); }
        if (c.name == "ci95_upper") { EXPECT_EQ(std::get<double>(v), e.upper); }
        if (c.name == "warning") { EXPECT_TRUE(std::get<bool>(v)); }
        if (c.name == "warnings") {
            // R-hat, ESS and the bound, joined.
            const std::string& text = std::get<std::string>(v);
            EXPECT_NE(text.find("a (1st) and b,c (2nd): R-hat 1.200 exceeds 1.01"), std::string::npos) << text;
            EXPECT_NE(text.find("; a (1st) and b,c (2nd): bulk ESS NA is below 400; "), std::string::npos) << text;
        }
    }
}

}  // namespace
