/*
 * Fills contingency tables of cell probabilities by picking, for each cell, the rectangle function
 * that matches its open and bounded sides. The table classes share one build step, which copies
 * the thresholds, allocates the rows and fills the whole table, and one release step for the
 * destructor. A later calculate reads the object's own rho and thresholds, so a caller changes
 * those members first and then refills the table or the affected strip.
 */
#include "CalcPxy.h"

#include "RectangleProbabilities.h"

namespace cmmn {

// An end category reads one threshold, the first or the last, and an interior one reads two: with
// Kx = 4, k = 3 uses Cx[1] and Cx[2]. A k or h outside the range is taken as the nearest end
// category. With Kx = 2 the interior case is not reached.
double CellProbability(double rho, std::int32_t Kx, std::int32_t Ky, const double* Cx,
                       const double* Cy, std::int32_t k, std::int32_t h) {
    enum Pos { Lowest, Interior, Highest };
    const Pos px = k <= 1 ? Lowest : (k >= Kx ? Highest : Interior);
    const Pos py = h <= 1 ? Lowest : (h >= Ky ? Highest : Interior);
    switch (px) {
        case Lowest: {
            const double a = Cx[0];
            if (py == Lowest) return CalcPnn(rho, a, Cy[0]);
            if (py == Highest) return CalcPnp(rho, a, Cy[Ky - 2]);
            return CalcPnc(rho, a, Cy[h - 2], Cy[h - 1]);
        }
        case Highest: {
            const double a = Cx[Kx - 2];
            if (py == Lowest) return CalcPpn(rho, a, Cy[0]);
            if (py == Highest) return CalcPpp(rho, a, Cy[Ky - 2]);
            return CalcPpc(rho, a, Cy[h - 2], Cy[h - 1]);
        }
        case Interior:
        default: {
            const double a1 = Cx[k - 2], a2 = Cx[k - 1];
            if (py == Lowest) return CalcPcn(rho, a1, a2, Cy[0]);
            if (py == Highest) return CalcPcp(rho, a1, a2, Cy[Ky - 2]);
            return CalcPcc(rho, a1, a2, Cy[h - 2], Cy[h - 1]);
        }
    }
}

namespace {

double* copyOf(const double* src, std::int32_t n) {
    double* dst = new double[n > 0 ? n : 0];
    for (std::int32_t i = 0; i < n; ++i) dst[i] = src[i];
    return dst;
}

double** newTable(std::int32_t rows, std::int32_t cols) {
    double** t = new double*[rows];
    for (std::int32_t i = 0; i < rows; ++i) t[i] = nullptr;
    for (std::int32_t i = 0; i < rows; ++i) t[i] = new double[cols];
    return t;
}

// Frees what the constructors allocated; tolerates a partly built object.
void release(double*& Cx, double*& Cy, double**& Pxy, std::int32_t rows) {
    delete[] Cx;
    Cx = nullptr;
    delete[] Cy;
    Cy = nullptr;
    // delete[] accepts null, but the row loop reads through Pxy and so needs this test.
    if (Pxy) {
        for (std::int32_t i = 0; i < rows; ++i) delete[] Pxy[i];
        delete[] Pxy;
        Pxy = nullptr;
    }
}

void fill(double** Pxy, double rho, std::int32_t Kx, std::int32_t Ky, const double* Cx,
          const double* Cy, std::int32_t k0, std::int32_t k1, std::int32_t h0, std::int32_t h1) {
    for (std::int32_t k = k0; k <= k1; ++k)
        for (std::int32_t h = h0; h <= h1; ++h)
            Pxy[k - 1][h - 1] = CellProbability(rho, Kx, Ky, Cx, Cy, k, h);
}

// Runs the allocation steps in order and cleans up if one of them throws.
template <class T>
void build(T& t, const double* vCx, const double* vCy) {
    // The destructor does not run for an object whose constructor throws, so the catch below does
    // the freeing; null pointers let release run however early the throw comes.
    t.Cx = nullptr;
    t.Cy = nullptr;
    t.Pxy = nullptr;
    try {
        t.Cx = copyOf(vCx, t.Kx - 1);
        t.Cy = copyOf(vCy, t.Ky - 1);
        t.Pxy = newTable(t.Kx, t.Ky);
        // Reads the copies in t, so it has to follow both copyOf calls.
        fill(t.Pxy, t.rho, t.Kx, t.Ky, t.Cx, t.Cy, 1, t.Kx, 1, t.Ky);
    } catch (...) {
        release(t.Cx, t.Cy, t.Pxy, t.Kx);
        throw;
    }
}

}  // namespace

CalcPxy::CalcPxy(double vrho, std::int32_t vKx, std::int32_t vKy, const double* vCx,
                 const double* vCy)
    : rho(vrho), Kx(vKx), Ky(vKy), Cx(nullptr), Cy(nullptr), Pxy(nullptr) {
    build(*this, vCx, vCy);
}

// Kx gives the number of rows to free, so it must keep its constructed value.
CalcPxy::~CalcPxy() { release(Cx, Cy, Pxy, Kx); }

void CalcPxy::calculate() { fill(Pxy, rho, Kx, Ky, Cx, Cy, 1, Kx, 1, Ky); }

CalcPxyCx::CalcPxyCx(std::int32_t viCx, double vrho, std::int32_t vKx, std::int32_t vKy,
                     const double* vCx, const double* vCy)
    : iCx(viCx), rho(vrho), Kx(vKx), Ky(vKy), Cx(nullptr), Cy(nullptr), Pxy(nullptr) {
    build(*this, vCx, vCy);
}

CalcPxyCx::~CalcPxyCx() { release(Cx, Cy, Pxy, Kx); }

// Cx[iCx] bounds category iCx + 1 above and iCx + 2 below, so iCx = 0 refills rows 1 and 2. After
// a change of rho or of another threshold, the other rows would be stale.
void CalcPxyCx::calculate() { fill(Pxy, rho, Kx, Ky, Cx, Cy, iCx + 1, iCx + 2, 1, Ky); }

CalcPxyCy::CalcPxyCy(std::int32_t viCy, double vrho, std::int32_t vKx, std::int32_t vKy,
                     const double* vCx, const double* vCy)
    : iCy(viCy), rho(vrho), Kx(vKx), Ky(vKy), Cx(nullptr), Cy(nullptr), Pxy(nullptr) {
    build(*this, vCx, vCy);
}

CalcPxyCy::~CalcPxyCy() { release(Cx, Cy, Pxy, Kx); }

void CalcPxyCy::calculate() { fill(Pxy, rho, Kx, Ky, Cx, Cy, 1, Kx, iCy + 1, iCy + 2); }

}  // namespace cmmn
