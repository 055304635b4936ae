#pragma once
// The data summary stage: code columns, Pearson correlations of the raw codes,
// category counts, cumulative proportions and normal thresholds.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "input/DataSet.h"

namespace cmmn {
// Pearson correlation of two integer columns, two-pass, no clamping; NaN when
// a column has zero variance.
double CalcCor(const std::int32_t* iX, const std::int32_t* iY, std::int32_t n);
}  // namespace cmmn

namespace polychoric {

// Data that pass the range check but that the estimation cannot handle.
class UnusableDataError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A variable's lowest or highest declared categories that no case uses are
// left out: their thresholds would be infinite, and the variable is analysed
// as if they did not exist. Low[i] is then the lowest code in use and K[i]
// the number of categories from there to the highest in use; Xcol, Cumx and
// Cx count categories from Low[i]. Without unused end categories Low[i] is 1
// and K[i] is NCat[i].
struct Summary {
    // Xcol[i][k] = Dat[k][i] - Low[i] + 1 (Xcol[i].Missing(k) where it is
    // missing): the data's own column where Low[i] is 1.
    std::vector<CodeColumn> Xcol;
    Matrix r;                                    // Pearson matrix, 1.0 on the diagonal
    std::vector<std::vector<std::int32_t>> Nk;   // Nk[i][c-1]: cases with code c, c = 1..NCat[i]
    Matrix Cumx;                                 // K[i]-1 cumulative proportions of the present cases
    Matrix Cx;                                   // K[i]-1 thresholds
    std::vector<std::int32_t> Low, K;
    std::vector<std::int32_t> Present;           // cases where variable i is not missing
    std::vector<std::string> notes;              // the unused end categories, in words
};

// Low and K of every variable (see Summary).
void CategoriesInUse(const DataSet& data, std::vector<std::int32_t>& low, std::vector<std::int32_t>& K);

// Every variable needs two categories or more in use, and every pair cases
// where both are present, with two categories or more of each among them;
// otherwise a correlation is undefined. Throws UnusableDataError naming the
// variable or the pair.
void CheckUsable(const DataSet& data);

// Cases of pair (i, j) where both are present; x and y, when given, receive
// their codes (as in Xcol).
std::int32_t PairCases(const Summary& summary, std::size_t i, std::size_t j, std::vector<std::int32_t>* x = nullptr,
                       std::vector<std::int32_t>* y = nullptr);

// The summary of data that passed the checks: code columns, correlations,
// counts, proportions and thresholds.
Summary SummariseData(const DataSet& data);

}  // namespace polychoric
