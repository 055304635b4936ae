#pragma once
// Pairs and data sets built in memory, shared by the chain, summary and
// estimation tests.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "input/DataSet.h"
#include "MCMCPolyChoric.h"
#include "RNP2to191.h"
#include "estimation/Summary.h"

namespace testdata {

// One pair as a chain takes it: codes from 1, category counts, thresholds.
struct PairTable {
    std::int32_t Kx = 0, Ky = 0;
    std::vector<std::int32_t> x, y;
    std::vector<double> cx, cy;

    std::int32_t N() const { return static_cast<std::int32_t>(x.size()); }
    void Init(MyMCMC::MCMCPolyChoric& c, std::int32_t jumps, std::int32_t n, double start, double sgm,
              const std::string& header = "For Var-0 and Var-1\nMain MCMC-0") const {
        c.Init(header, jumps, n, Kx, Ky, N(), x.data(), y.data(), start, cx.data(), cy.data(), sgm);
    }
};

// A 2x3 table of 12 cases, small enough to count by hand.
inline PairTable SmallTable() {
    return PairTable{2, 3, {1, 1, 2, 2, 1, 2, 2, 1, 2, 2, 1, 2}, {1, 2, 3, 2, 1, 3, 3, 1, 2, 1, 2, 3}, {-0.2},
                     {-0.5, 0.4}};
}

// A 3x3 table of 40 cases with correlation 0.6, from the generator's fixed start.
inline PairTable CorrelatedTable() {
    PairTable t{3, 3, {}, {}, {-0.4, 0.5}, {-0.3, 0.6}};
    rnp2to191::RNP2to191 g;
    for (int k = 0; k < 40; ++k) {
        const double a = g.normal(), b = 0.6 * a + 0.8 * g.normal();
        t.x.push_back(a < -0.4 ? 1 : a < 0.5 ? 2 : 3);
        t.y.push_back(b < -0.3 ? 1 : b < 0.6 ? 2 : 3);
    }
    return t;
}

// Columns of codes from rows of codes (nullopt for missing).
inline polychoric::CodeTable CodesOf(const std::vector<std::vector<std::optional<std::int32_t>>>& rows,
                                     std::size_t nvar) {
    std::vector<std::vector<std::int32_t>> codes(nvar);
    std::vector<std::vector<bool>> missing(nvar, std::vector<bool>(rows.size(), false));
    for (std::size_t k = 0; k < rows.size(); ++k)
        for (std::size_t j = 0; j < nvar; ++j) {
            codes[j].push_back(rows[k][j].value_or(0));
            missing[j][k] = !rows[k][j];
        }
    std::vector<polychoric::CodeColumn> columns;
    for (std::size_t j = 0; j < nvar; ++j) columns.emplace_back(std::move(codes[j]), std::move(missing[j]));
    return polychoric::CodeTable(std::move(columns));
}

// A data set of the given category counts and rows of codes (or nullopt
// for missing); names are empty unless given.
inline polychoric::DataSet DataOf(std::vector<std::int32_t> ncat,
                                  const std::vector<std::vector<std::optional<std::int32_t>>>& rows,
                                  std::vector<std::string> names = {}) {
    polychoric::DataSet d;
    d.NVar = static_cast<std::int32_t>(ncat.size());
    d.NCat = std::move(ncat);
    d.VarName = names.empty() ? std::vector<std::string>(d.NCat.size()) : std::move(names);
    d.N = static_cast<std::int32_t>(rows.size());
    d.Dat = CodesOf(rows, d.NCat.size());
    return d;
}

// The pair's two variables, named a and b.
inline polychoric::DataSet DataOf(const PairTable& t) {
    std::vector<std::vector<std::optional<std::int32_t>>> rows;
    for (std::size_t k = 0; k < t.x.size(); ++k) rows.push_back({t.x[k], t.y[k]});
    return DataOf({t.Kx, t.Ky}, rows, {"a", "b"});
}

// What the estimation stage reads of a summary: the data's columns as they
// are (every category in use), a Pearson matrix and thresholds, given.
inline polychoric::Summary SummaryOf(const polychoric::DataSet& d, polychoric::Matrix r, polychoric::Matrix cx) {
    polychoric::Summary s;
    for (std::size_t v = 0; v < static_cast<std::size_t>(d.NVar); ++v) s.Xcol.push_back(d.Dat.Column(v));
    s.r = std::move(r);
    s.Cx = std::move(cx);
    return s;
}

}  // namespace testdata
