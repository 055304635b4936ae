#pragma once
// Data sets built in memory, shared by the summary, estimation and output
// tests, and the pairs they are built from.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "input/DataSet.h"
#include "estimation/Summary.h"
#include "mcmc/PairTables.h"

namespace testdata {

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
