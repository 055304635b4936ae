#pragma once
// Random thresholds of a Kx x Ky table: Kx - 1 drawn for x, then Ky - 1 for
// y, each set sorted.

#include <algorithm>
#include <random>
#include <utility>
#include <vector>

inline std::pair<std::vector<double>, std::vector<double>> RandomCuts(std::mt19937_64& gen,
                                                                      std::uniform_real_distribution<double>& cut,
                                                                      int Kx, int Ky) {
    std::vector<double> cx(static_cast<std::size_t>(Kx - 1)), cy(static_cast<std::size_t>(Ky - 1));
    for (double& c : cx) c = cut(gen);
    for (double& c : cy) c = cut(gen);
    std::sort(cx.begin(), cx.end());
    std::sort(cy.begin(), cy.end());
    return {std::move(cx), std::move(cy)};
}
