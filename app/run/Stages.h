#pragma once
// The stages as the run sequence calls them, each writing its part of the
// report: the stage of its own folder, which returns what it found, then the
// report's operations on that, in the report's order.

#include <cstdint>

#include "estimation/Estimation.h"
#include "estimation/Summary.h"
#include "input/DataFile.h"
#include "output/ResultReport.h"

namespace polychoric {

// The second pass; lists every faulty row in the report, numbered from 1,
// and returns their number (0 when the data are valid).
std::int32_t ReadData(DataFileReader& reader, ResultReport& report);

// The summary, its correlations, cumulative proportions and thresholds written.
Summary SummariseData(const DataSet& data, ResultReport& report);

// Every pair's block (its start line, then its summary), then the matrices of
// means and medians.
EstimationResult EstimateAllPairs(const DataSet& data, const Summary& summary, ResultReport& report,
                                  const EstimationOptions& options);

}  // namespace polychoric
