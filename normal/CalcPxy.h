#pragma once
// Cell probabilities of a Kx-by-Ky contingency table under the latent
// bivariate normal model. Thresholds: Kx-1 (Ky-1) ascending values with no
// infinite sentinels; category k lies between Cx[k-2] and Cx[k-1], the lowest
// open below and the highest open above. Needs Kx >= 2 and Ky >= 2.
// Every cell is computed directly by one rectangle function and stored as is
// (no clamping, no normalisation).

#include <cstdint>

namespace cmmn {

// Probability of cell (k, h), 1-based categories.
double CellProbability(double rho, std::int32_t Kx, std::int32_t Ky, const double* Cx,
                       const double* Cy, std::int32_t k, std::int32_t h);

class CalcPxy {
public:
    double rho;
    std::int32_t Kx;
    std::int32_t Ky;
    double* Cx;
    double* Cy;
    double** Pxy;  // Pxy[k-1][h-1]: x category k, y category h

    CalcPxy(double vrho, std::int32_t vKx, std::int32_t vKy, const double* vCx, const double* vCy);
    CalcPxy(const CalcPxy&) = delete;
    CalcPxy& operator=(const CalcPxy&) = delete;
    virtual ~CalcPxy();

    void calculate();
};

// Recomputes in place only rows iCx+1 and iCx+2, the cells that depend on Cx[iCx].
class CalcPxyCx {
public:
    std::int32_t iCx;
    double rho;
    std::int32_t Kx;
    std::int32_t Ky;
    double* Cx;
    double* Cy;
    double** Pxy;

    // Copies the thresholds and fills the whole table once; 0 <= viCx <= Kx-2.
    CalcPxyCx(std::int32_t viCx, double vrho, std::int32_t vKx, std::int32_t vKy,
              const double* vCx, const double* vCy);
    CalcPxyCx(const CalcPxyCx&) = delete;
    CalcPxyCx& operator=(const CalcPxyCx&) = delete;
    virtual ~CalcPxyCx();

    void calculate();
};

// Recomputes in place only columns iCy+1 and iCy+2, the cells that depend on Cy[iCy].
class CalcPxyCy {
public:
    std::int32_t iCy;
    double rho;
    std::int32_t Kx;
    std::int32_t Ky;
    double* Cx;
    double* Cy;
    double** Pxy;

    CalcPxyCy(std::int32_t viCy, double vrho, std::int32_t vKx, std::int32_t vKy,
              const double* vCx, const double* vCy);
    CalcPxyCy(const CalcPxyCy&) = delete;
    CalcPxyCy& operator=(const CalcPxyCy&) = delete;
    virtual ~CalcPxyCy();

    void calculate();
};

}  // namespace cmmn
