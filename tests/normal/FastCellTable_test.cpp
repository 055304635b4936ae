#include "FastCellTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <random>
#include <vector>

#include "CalcPxy.h"
#include "EverySimdPath.h"
#include "RandomCuts.h"
#include "NormalBatch.h"

namespace {

// Compares representations: unlike ==, it tells 0.0 from -0.0 and accepts a NaN that matches bit
// for bit.
bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Thousands of random tables, 2x2 to 7x7, compared bit for bit with CalcPxy.
TEST(FastCellTable, EqualsCalcPxyDoubleForDouble) {
    std::mt19937_64 gen(20261220);
    std::uniform_real_distribution<double> cut(-2.8, 2.8), unit(-1.0, 1.0), coin(0.0, 1.0);
    int tables = 0;
    for (int Kx = 2; Kx <= 7; ++Kx)
        for (int Ky = 2; Ky <= 7; ++Ky)
            for (int rep = 0; rep < 3; ++rep) {
                auto [cx, cy] = RandomCuts(gen, cut, Kx, Ky);
                // Empty categories: equal neighbouring thresholds.
                if (coin(gen) < 0.4 && Kx > 2) cx[1] = cx[0];
                if (coin(gen) < 0.4 && Ky > 2) cy[Ky - 2] = cy[Ky - 3];
                cmmn::FastCellTable fast(Kx, Ky, cx.data(), cy.data());
                std::vector<double> rhos = {-1.0, 1.0, 0.0, -0.0};
                for (int r = 0; r < 25; ++r) rhos.push_back(unit(gen));
                rhos.push_back(std::nextafter(1.0, 0.0));
                rhos.push_back(-0.999999);
                for (double rho : rhos) {
                    fast.Compute(rho);
                    const cmmn::CalcPxy ref(rho, Kx, Ky, cx.data(), cy.data());
                    for (int k = 0; k < Kx; ++k)
                        for (int h = 0; h < Ky; ++h)
                            ASSERT_TRUE(sameBits(fast.Cell(k, h), ref.Pxy[k][h]))
                                << Kx << "x" << Ky << " rho " << rho << " cell " << k << "," << h << ": "
                                << fast.Cell(k, h) << " vs " << ref.Pxy[k][h];
                    ++tables;
                }
            }
    EXPECT_GT(tables, 3000);
}

// A table told which cells are wanted gives each of them the full table's
// double: random subsets (a single cell, a row, a corner, most or few cells),
// including tables of many categories where most cells are empty.
TEST(FastCellTable, WantedCellsGetTheFullTablesDoubles) {
    std::mt19937_64 gen(25);
    std::uniform_real_distribution<double> cut(-2.8, 2.8), unit(-0.999, 0.999), coin(0.0, 1.0);
    OnEverySimdPath([&] {
        for (int rep = 0; rep < 60; ++rep) {
            const int Kx = 2 + static_cast<int>(coin(gen) * (rep % 3 == 0 ? 30 : 7)), Ky = 2 + static_cast<int>(coin(gen) * 7);
            auto [cx, cy] = RandomCuts(gen, cut, Kx, Ky);
            std::vector<bool> wanted(static_cast<std::size_t>(Kx * Ky));
            const double share = rep % 4 == 0 ? 0.05 : coin(gen);
            for (std::size_t c = 0; c < wanted.size(); ++c) wanted[c] = coin(gen) < share;
            if (rep % 5 == 0) std::fill(wanted.begin(), wanted.end(), false), wanted[static_cast<std::size_t>(rep % (Kx * Ky))] = true;
            cmmn::FastCellTable full(Kx, Ky, cx.data(), cy.data()), part(Kx, Ky, cx.data(), cy.data());
            part.SetWanted(wanted);
            for (int r = 0; r < 4; ++r) {
                const double rho = unit(gen);
                full.Compute(rho);
                // Odd rounds unit by unit in a random order, as a close step
                // computes them: every wanted cell in exactly one unit.
                if (r % 2 == 0) {
                    part.Compute(rho);
                } else {
                    std::vector<std::int32_t> units(static_cast<std::size_t>(part.Units()));
                    std::iota(units.begin(), units.end(), 0);
                    std::shuffle(units.begin(), units.end(), gen);
                    std::vector<int> listed(wanted.size(), 0);
                    for (std::int32_t u : units) {
                        part.ComputeUnit(rho, u);
                        for (std::int32_t c : part.UnitCells(u)) ++listed[static_cast<std::size_t>(c)];
                    }
                    for (std::size_t c = 0; c < wanted.size(); ++c) ASSERT_EQ(listed[c], wanted[c] ? 1 : 0) << c;
                }
                for (int k = 0; k < Kx; ++k)
                    for (int h = 0; h < Ky; ++h)
                        if (wanted[static_cast<std::size_t>(k * Ky + h)]) {
                            ASSERT_TRUE(sameBits(part.Cell(k, h), full.Cell(k, h)))
                                << Kx << "x" << Ky << " rho " << rho << " cell " << k << "," << h;
                        }
            }
        }
    });
}

// Far cuts and repeated use, on every instruction-set path this processor runs.
TEST(FastCellTable, FarCutsAndRepeatedUseOnEveryPath) {
    const std::vector<double> cx = {-5.0, -0.3, 4.5}, cy = {-3.2, 2.9};
    OnEverySimdPath([&] {
        cmmn::FastCellTable fast(4, 3, cx.data(), cy.data());
        // 0.3 returns after -0.7, so a table that carried something over from another correlation
        // would be caught.
        for (double rho : {0.3, -0.7, 0.3, 0.95, -0.999}) {
            fast.Compute(rho);
            const cmmn::CalcPxy ref(rho, 4, 3, cx.data(), cy.data());
            for (int k = 0; k < 4; ++k)
                for (int h = 0; h < 3; ++h) EXPECT_TRUE(sameBits(fast.Cell(k, h), ref.Pxy[k][h]));
        }
    });
}

}  // namespace
