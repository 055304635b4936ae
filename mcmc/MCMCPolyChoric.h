#pragma once
// One random-walk Metropolis chain for the polychoric correlation rho of one
// pair of ordinal variables, with a flat prior on (-1, 1). Thresholds are held
// fixed. Calling order: construct, Init, do_mcmc, read rho and cnt_rho, destroy.

#include <cstdint>
#include <memory>
#include <string>

#include "FastCellTable.h"
#include "Progress.h"
#include "RNP2to191.h"

namespace MyMCMC {

// log(x) for x > 1e-308, else (also for NaN) log(1e-308) = -709.1962086421661.
double MyLog(double x);
// exp(x) for x < 709, else (also for NaN) exp(709) = 8.218407461554972e+307.
double MyExp(double x);

class MCMCPolyChoric {
public:
    std::string hstr;
    rnp2to191::RNP2to191* rn = nullptr;
    std::int32_t Kx = 0;
    std::int32_t Ky = 0;
    double* Cx = nullptr;
    double* Cy = nullptr;
    std::int32_t* X = nullptr;
    std::int32_t* Y = nullptr;
    double* rho = nullptr;  // rho[0] the start, rho[i] the state after iteration i
    std::int32_t** Nkh = nullptr;  // Nkh[k-1][h-1]: cases with x = k and y = h
    std::int32_t N = 0;
    std::int32_t NSimu = 0;
    double sgm_rho = 0.0;
    std::int32_t cnt_rho = 0;  // accepted proposals

    // progress may be null (no display); it must outlive do_mcmc.
    explicit MCMCPolyChoric(ProgressFactory* progress = nullptr) : progress_(progress) {}
    MCMCPolyChoric(const MCMCPolyChoric&) = delete;
    MCMCPolyChoric& operator=(const MCMCPolyChoric&) = delete;
    ~MCMCPolyChoric();

    // Copies everything it is given. Codes must lie in 1..vKx and 1..vKy; vKx, vKy >= 2.
    void Init(const std::string& vhstr, std::int32_t vnjump, std::int32_t vNSimu, std::int32_t vKx,
              std::int32_t vKy, std::int32_t vN, const std::int32_t* vX, const std::int32_t* vY,
              double init_rho, const double* vCx, const double* vCy, double vsgm_rho);
    // Log likelihood of the contingency table at vrho (no constant, no prior).
    double LProbAll(double vrho) const;
    void do_mcmc();
    void ClearMe();

private:
    ProgressFactory* progress_;
    // Gives the doubles of CalcPxy faster; built by Init, reused by every evaluation.
    mutable std::unique_ptr<cmmn::FastCellTable> table_;
};

}  // namespace MyMCMC
