/*
 * Checks the table of cell probabilities that CalcPxy fills for two categorised normal variables.
 * The constructor already computes the cells, so most tests read Pxy straight away; calculate is
 * called only to recompute. Cells are compared exactly with the rectangle functions, approximately
 * with products of margins and a total of one, and finally with the variants that refresh just the
 * cells touching one threshold.
 */
#include "CalcPxy.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "RectangleProbabilities.h"

namespace {

using cmmn::Cum_NormalKC;

double tableSum(const cmmn::CalcPxy& t) {
    double s = 0.0;
    for (int k = 0; k < t.Kx; ++k)
        for (int h = 0; h < t.Ky; ++h) s += t.Pxy[k][h];
    return s;
}

// Margin probability of category k (1-based) for thresholds c of a K-category variable.
double margin(const std::vector<double>& c, int k) {
    const int K = static_cast<int>(c.size()) + 1;
    const double hi = k >= K ? 1.0 : Cum_NormalKC(c[k - 1]);
    const double lo = k <= 1 ? 0.0 : Cum_NormalKC(c[k - 2]);
    return hi - lo;
}

TEST(CalcPxy, TwoByTwoUsesOnlyCornerFunctions) {
    const std::vector<double> cx = {0.3}, cy = {-0.4};
    cmmn::CalcPxy t(0.35, 2, 2, cx.data(), cy.data());
    EXPECT_EQ(t.Pxy[0][0], cmmn::CalcPnn(0.35, 0.3, -0.4));
    EXPECT_EQ(t.Pxy[0][1], cmmn::CalcPnp(0.35, 0.3, -0.4));
    EXPECT_EQ(t.Pxy[1][0], cmmn::CalcPpn(0.35, 0.3, -0.4));
    EXPECT_EQ(t.Pxy[1][1], cmmn::CalcPpp(0.35, 0.3, -0.4));
}

TEST(CalcPxy, EveryCellCallsItsRectangleFunction) {
    const std::vector<double> cx = {-0.6, 0.1, 0.7}, cy = {-0.3, 0.5};
    const double r = -0.45;
    cmmn::CalcPxy t(r, 4, 3, cx.data(), cy.data());
    // The first suffix letter belongs to x and the second to y: n is below the lowest cut, c
    // between two neighbouring cuts, p above the highest. Together with the 2x2 test, all nine
    // combinations are met.
    EXPECT_EQ(t.Pxy[0][1], cmmn::CalcPnc(r, cx[0], cy[0], cy[1]));
    EXPECT_EQ(t.Pxy[1][0], cmmn::CalcPcn(r, cx[0], cx[1], cy[0]));
    EXPECT_EQ(t.Pxy[2][1], cmmn::CalcPcc(r, cx[1], cx[2], cy[0], cy[1]));
    EXPECT_EQ(t.Pxy[2][2], cmmn::CalcPcp(r, cx[1], cx[2], cy[1]));
    EXPECT_EQ(t.Pxy[3][1], cmmn::CalcPpc(r, cx[2], cy[0], cy[1]));
    EXPECT_EQ(t.Pxy[3][2], cmmn::CalcPpp(r, cx[2], cy[1]));
}

TEST(CalcPxy, IndependenceGivesProductsOfMargins) {
    const std::vector<double> cx = {-0.5, 0.2, 0.8}, cy = {-0.2, 0.6};
    cmmn::CalcPxy t(0.0, 4, 3, cx.data(), cy.data());
    for (int k = 1; k <= 4; ++k)
        for (int h = 1; h <= 3; ++h) {
            SCOPED_TRACE(testing::Message() << k << "," << h);
            // The table counts categories from 0 and margin from 1, hence the shift.
            EXPECT_NEAR(t.Pxy[k - 1][h - 1], margin(cx, k) * margin(cy, h), 1e-12);
        }
}

TEST(CalcPxy, CellsSumToOne) {
    const std::vector<double> cx = {-0.5, 0.0, 0.4, 0.8}, cy = {-0.3, 0.2, 0.7};
    for (double r : {-0.999, -0.6, 0.0, 0.3, 0.95, 0.999}) {
        SCOPED_TRACE(r);
        cmmn::CalcPxy t(r, 5, 4, cx.data(), cy.data());
        EXPECT_NEAR(tableSum(t), 1.0, 1e-10);
    }
    // Cuts out to +-2.5: the far-side corner cells lose a few 1e-7.
    const std::vector<double> wide = {-2.5, -1.0, 1.2, 2.5};
    cmmn::CalcPxy w(0.4, 5, 5, wide.data(), wide.data());
    EXPECT_NEAR(tableSum(w), 1.0, 1e-6);
}

TEST(CalcPxy, EmptyInteriorCategoryHasZeroCells) {
    const std::vector<double> cx = {-0.4, 0.3, 0.3}, cy = {0.1};
    cmmn::CalcPxy t(0.5, 4, 2, cx.data(), cy.data());
    // Category 2 lies between the equal cuts 0.3 and 0.3. Its cells must be exactly zero, not
    // merely small.
    EXPECT_EQ(t.Pxy[2][0], 0.0);
    EXPECT_EQ(t.Pxy[2][1], 0.0);
}

TEST(CalcPxy, KeepsItsOwnCopyOfTheThresholds) {
    std::vector<double> cx = {-0.2, 0.5}, cy = {0.0, 0.9};
    cmmn::CalcPxy t(0.2, 3, 3, cx.data(), cy.data());
    const double before = t.Pxy[1][1];
    // Assigning two values to a vector of two reuses its storage, so the addresses given to the
    // constructor now hold 9.0. A table that had kept the pointers would recompute a different
    // cell.
    cx.assign({9.0, 9.0});
    cy.assign({9.0, 9.0});
    t.calculate();
    EXPECT_EQ(t.Pxy[1][1], before);
}

TEST(CalcPxy, VariantsRecomputeOnlyTheCellsOfTheirThreshold) {
    const std::vector<double> cx = {-0.5, 0.1, 0.6}, cy = {-0.4, 0.3, 0.9};
    // No probability is negative, so a cell still holding this value was certainly not recomputed.
    const double poison = -7.0;
    for (int i = 0; i <= 2; ++i) {
        SCOPED_TRACE(i);
        cmmn::CalcPxyCx vx(i, 0.3, 4, 4, cx.data(), cy.data());
        cmmn::CalcPxyCy vy(i, 0.3, 4, 4, cx.data(), cy.data());
        // Overwrites whatever the constructors computed, so that only the calculate calls below
        // can fill a cell.
        for (int k = 0; k < 4; ++k)
            for (int h = 0; h < 4; ++h) vx.Pxy[k][h] = vy.Pxy[k][h] = poison;
        vx.calculate();
        vy.calculate();
        cmmn::CalcPxy full(0.3, 4, 4, cx.data(), cy.data());
        for (int k = 0; k < 4; ++k)
            for (int h = 0; h < 4; ++h) {
                // Threshold i separates categories i and i + 1, so only those two rows, or columns
                // for the y variant, depend on it. With i = 1, rows 0 and 3 keep the poison.
                const bool rowHit = k == i || k == i + 1;
                const bool colHit = h == i || h == i + 1;
                EXPECT_EQ(vx.Pxy[k][h], rowHit ? full.Pxy[k][h] : poison);
                EXPECT_EQ(vy.Pxy[k][h], colHit ? full.Pxy[k][h] : poison);
            }
    }
}

}  // namespace
