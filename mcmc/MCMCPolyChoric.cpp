#include "MCMCPolyChoric.h"

#include <cmath>
#include <memory>


namespace MyMCMC {

double MyLog(double x) {
    if (x > 1e-308) return std::log(x);
    return std::log(1e-308);
}

double MyExp(double x) {
    if (x < 709.0) return std::exp(x);
    return std::exp(709.0);
}

MCMCPolyChoric::~MCMCPolyChoric() { ClearMe(); }

void MCMCPolyChoric::Init(const std::string& vhstr, std::int32_t vnjump, std::int32_t vNSimu,
                          std::int32_t vKx, std::int32_t vKy, std::int32_t vN,
                          const std::int32_t* vX, const std::int32_t* vY, double init_rho,
                          const double* vCx, const double* vCy, double vsgm_rho) {
    hstr = vhstr;
    rn = new rnp2to191::RNP2to191();
    for (std::int32_t n = 0; n < vnjump; ++n) rn->Jump2toj(100);
    NSimu = vNSimu;
    Kx = vKx;
    Ky = vKy;
    N = vN;
    Nkh = new std::int32_t*[Kx]();
    for (std::int32_t k = 0; k < Kx; ++k) Nkh[k] = new std::int32_t[Ky]();
    X = new std::int32_t[N];
    Y = new std::int32_t[N];
    for (std::int32_t i = 0; i < N; ++i) {
        X[i] = vX[i];
        Y[i] = vY[i];
        Nkh[X[i] - 1][Y[i] - 1] += 1;
    }
    rho = new double[NSimu + 1];
    rho[0] = init_rho;
    Cx = new double[Kx - 1];
    for (std::int32_t k = 0; k < Kx - 1; ++k) Cx[k] = vCx[k];
    Cy = new double[Ky - 1];
    for (std::int32_t h = 0; h < Ky - 1; ++h) Cy[h] = vCy[h];
    cnt_rho = 0;
    sgm_rho = vsgm_rho;
    table_ = std::make_unique<cmmn::FastCellTable>(Kx, Ky, Cx, Cy);
}

double MCMCPolyChoric::LProbAll(double vrho) const {
    // The cells of CalcPxy(vrho, Kx, Ky, Cx, Cy), double for double.
    table_->Compute(vrho);
    double sum = 0.0;
    for (std::int32_t k = 0; k < Kx; ++k)
        for (std::int32_t h = 0; h < Ky; ++h)
            sum = static_cast<double>(Nkh[k][h]) * MyLog(table_->Cell(k, h)) + sum;
    return sum;
}

void MCMCPolyChoric::do_mcmc() {
    // The display closes when this goes out of scope, also when an error escapes.
    std::unique_ptr<ProgressDisplay> window = progress_ ? progress_->Create() : nullptr;
    if (window) {
        window->SetMsg(hstr);
        window->ShowMessage("do_mcmc started.");
    }
    const std::string total = std::to_string(NSimu);
    // LProbAll is a pure function of rho, so the current state's value is kept
    // instead of evaluated afresh: the same doubles, one table per iteration.
    double current = 0.0;
    bool haveCurrent = false;
    for (std::int32_t i = 0; i < NSimu; ++i) {
        if (i % 200 == 0 && window) {
            window->ShowMessage("\n" + std::to_string(i) + "/" + total);
            window->ProcessEvents();
        }
        const double r = rn->normalMS(rho[i], sgm_rho);
        double alpha;
        double proposed = 0.0;
        if (r <= -1.0 || r >= 1.0) {
            alpha = -1.0;
        } else {
            if (!haveCurrent) {
                current = LProbAll(rho[i]);
                haveCurrent = true;
            }
            proposed = LProbAll(r);
            const double d = proposed - current;
            alpha = MyExp(d);
        }
        const double u = rn->uni();
        if (u < alpha) {
            rho[i + 1] = r;
            cnt_rho += 1;
            current = proposed;
        } else {
            rho[i + 1] = rho[i];
        }
    }
}

void MCMCPolyChoric::ClearMe() {
    table_.reset();
    delete rn;
    rn = nullptr;
    if (Nkh) {
        for (std::int32_t k = 0; k < Kx; ++k) delete[] Nkh[k];
        delete[] Nkh;
        Nkh = nullptr;
    }
    delete[] X;
    X = nullptr;
    delete[] Y;
    Y = nullptr;
    delete[] rho;
    rho = nullptr;
    delete[] Cx;
    Cx = nullptr;
    delete[] Cy;
    Cy = nullptr;
}

}  // namespace MyMCMC
