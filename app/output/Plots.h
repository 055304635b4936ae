#pragma once
// The plots of a finished analysis, as SVG text: the matrix of posterior
// means as a heat map, and per pair the trace of the four main chains beside
// the pooled posterior density with its mean, median and 95% interval.

#include <string>

#include "input/DataSet.h"
#include "output/PairFields.h"

namespace polychoric {

std::string HeatmapSvg(const DataSet& data, const Matrix& means);
// Needs the pair's kept draws.
std::string PairPlotSvg(const PairView& pair);

}  // namespace polychoric
