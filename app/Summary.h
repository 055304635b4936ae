#pragma once
// The data summary stage: code columns, Pearson correlations of the raw codes,
// category counts, cumulative proportions and normal thresholds.

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "DataSet.h"

namespace cmmn {
// Pearson correlation of two integer columns, two-pass, no clamping; NaN when
// a column has zero variance.
double CalcCor(const std::int32_t* iX, const std::int32_t* iY, std::int32_t n);
}  // namespace cmmn

namespace polychoric {

class ResultReport;

// Data that pass the range check but that the estimation cannot handle.
class UnusableDataError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Summary {
    std::vector<std::vector<std::int32_t>> Xcol;  // Xcol[i][k] = Dat[k][i]
    Matrix r;                                    // Pearson matrix, 1.0 on the diagonal
    std::vector<std::vector<std::int32_t>> Nk;   // Nk[i][c-1]: cases with code c
    Matrix Cumx;                                 // NCat[i]-1 cumulative proportions
    Matrix Cx;                                   // NCat[i]-1 thresholds
};

// Every variable needs two categories or more, with its lowest and its highest
// category observed; otherwise a threshold would be infinite or a correlation
// undefined. Throws UnusableDataError naming the variable.
void CheckUsable(const DataSet& data);

// Builds the summary and writes the correlations, proportions and thresholds.
Summary SummariseData(const DataSet& data, ResultReport& report);

}  // namespace polychoric
