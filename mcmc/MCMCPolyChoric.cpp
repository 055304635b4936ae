#include "MCMCPolyChoric.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <numeric>

#include "BoundSums.h"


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

void MCMCPolyChoric::startGenerator() {
    delete rn;
    rn = new rnp2to191::RNP2to191();
    // stream * 2^105 as a sum of powers of two.
    for (std::int32_t b = 0; b < 64; ++b)
        if ((stream_ >> b) & 1u) rn->Jump2toj(105 + b);
    // Streams 2^100 steps apart, as the MRG32k3a package spaces its
    // substreams; a chain draws a few hundred thousand numbers, so none meet.
    for (std::int32_t n = 0; n < jumps_; ++n) rn->Jump2toj(100);
}

void MCMCPolyChoric::Init(const std::string& vhstr, std::int32_t vnjump, std::int32_t vNSimu,
                          std::int32_t vKx, std::int32_t vKy, std::int32_t vN,
                          const std::int32_t* vX, const std::int32_t* vY, double init_rho,
                          const double* vCx, const double* vCy, double vsgm_rho) {
    std::vector<std::int32_t> counts(static_cast<std::size_t>(vKx * vKy), 0);
    for (std::int32_t i = 0; i < vN; ++i) counts[static_cast<std::size_t>((vX[i] - 1) * vKy + (vY[i] - 1))] += 1;
    InitFromCounts(vhstr, vnjump, vNSimu, vKx, vKy, vN, counts.data(), init_rho, vCx, vCy, vsgm_rho);
    X = vX;
    Y = vY;
}

void MCMCPolyChoric::InitFromCounts(const std::string& vhstr, std::int32_t vnjump, std::int32_t vNSimu,
                                    std::int32_t vKx, std::int32_t vKy, std::int32_t vN, const std::int32_t* counts,
                                    double init_rho, const double* vCx, const double* vCy, double vsgm_rho) {
    hstr = vhstr;
    jumps_ = vnjump;
    startGenerator();
    NSimu = vNSimu;
    Kx = vKx;
    Ky = vKy;
    N = vN;
    Nkh = new std::int32_t*[Kx]();
    for (std::int32_t k = 0; k < Kx; ++k) Nkh[k] = new std::int32_t[Ky]();
    X = nullptr;
    Y = nullptr;
    for (std::int32_t k = 0; k < Kx; ++k)
        for (std::int32_t h = 0; h < Ky; ++h) Nkh[k][h] = counts[k * Ky + h];
    rho = new double[NSimu + 1];
    rho[0] = init_rho;
    Cx = new double[Kx - 1];
    for (std::int32_t k = 0; k < Kx - 1; ++k) Cx[k] = vCx[k];
    Cy = new double[Ky - 1];
    for (std::int32_t h = 0; h < Ky - 1; ++h) Cy[h] = vCy[h];
    cnt_rho = 0;
    sgm_rho = vsgm_rho;
    table_ = std::make_unique<cmmn::FastCellTable>(Kx, Ky, Cx, Cy);
    bounded_ = std::make_unique<cmmn::BoundedCellTable>(Kx, Ky, Cx, Cy);
    deciding_ = std::make_unique<cmmn::BoundedCellTable>(Kx, Ky, Cx, Cy);
    std::vector<bool> wanted(static_cast<std::size_t>(Kx * Ky), false);
    populatedK_.clear();
    populatedH_.clear();
    counts_.clear();
    for (std::int32_t k = 0; k < Kx; ++k)
        for (std::int32_t h = 0; h < Ky; ++h)
            if (Nkh[k][h] > 0) {
                wanted[static_cast<std::size_t>(k * Ky + h)] = true;
                populatedK_.push_back(k);
                populatedH_.push_back(h);
                counts_.push_back(static_cast<double>(Nkh[k][h]));
            }
    table_->SetWanted(wanted);
    bounded_->SetWanted(wanted);
    deciding_->SetWanted(wanted);
    deciding_->UseSeries();
    checked_ = std::make_unique<cmmn::CheckedCells>(Kx, Ky, Cx, Cy, *bounded_);
    std::vector<double> flat(static_cast<std::size_t>(Kx * Ky), 0.0);
    for (std::int32_t k = 0; k < Kx; ++k)
        for (std::int32_t h = 0; h < Ky; ++h) flat[static_cast<std::size_t>(k * Ky + h)] = Nkh[k][h];
    checked_->SetCounts(flat);
    populatedAt_.assign(static_cast<std::size_t>(Kx * Ky), -1);
    checkedError_.clear();
    for (std::size_t c = 0; c < counts_.size(); ++c) {
        populatedAt_[static_cast<std::size_t>(populatedK_[c] * Ky + populatedH_[c])] = static_cast<std::int32_t>(c);
        checkedError_.push_back(bounded_->Error(populatedK_[c], populatedH_[c]));
    }
}

double MCMCPolyChoric::LProbAll(double vrho) const {
    // The cells of CalcPxy(vrho, Kx, Ky, Cx, Cy), double for double, each
    // populated one checked, summed over every cell in order. An empty
    // cell's term is 0 * MyLog(p) = -0.0 (MyLog is finite even for NaN), and
    // sum + -0.0 is sum, also for sum = +0.0: leaving the empty cells out
    // gives the same double.
    table_->Compute(vrho);
    checked_->Begin(vrho);
    double sum = 0.0;
    for (std::size_t c = 0; c < counts_.size(); ++c) {
        const std::int32_t k = populatedK_[c], h = populatedH_[c];
        sum = counts_[c] * MyLog(checked_->Checked(k, h, table_->Cell(k, h))) + sum;
    }
    return sum;
}

std::vector<double> MCMCPolyChoric::CellProbabilities(double vrho) const {
    table_->Compute(vrho);
    checked_->Begin(vrho);
    std::vector<double> cells;
    for (std::int32_t k = 0; k < Kx; ++k)
        for (std::int32_t h = 0; h < Ky; ++h)
            cells.push_back(Nkh[k][h] == 0 ? checked_->Accurate(k, h) : checked_->Checked(k, h, table_->Cell(k, h)));
    return cells;
}

bool MCMCPolyChoric::LogLikelihoodBounds(double vrho, double& centre, double& width, double& departure) const {
    deciding_->Compute(vrho);
    // Empty cells add exactly 0 to LProbAll, whatever the cell; the deciding
    // table holds the populated ones in their order. No cell's tolerance
    // exceeds t, which the sums take for every cell.
    const double t = cmmn::CheckedCells::Tolerance(vrho);
    cmmn::BoundInputs in;
    in.p = deciding_->WantedCells();
    in.inexact = deciding_->WantedInexact();
    in.narrow = checkedError_.data();
    in.n = counts_.data();
    in.cells = static_cast<int>(counts_.size());
    in.cornerError = deciding_->CornerError();
    in.fixedError = cmmn::BoundedCellTable::kCellRounding;
    in.narrowFactor = 2.0 + t;
    in.wideExcess = cmmn::CheckedCells::WideError(t) - t;
    const cmmn::BoundOutputs sums = cmmn::BoundSums(in);
    // Each cell p within e of the truth and above 1e-300 + e, well above
    // MyLog's floor, so the guard never applies.
    if (!sums.ok) return false;
    // spread, excess, departure and width: docs/bounds.md, section 6.
    departure = (checked_->CountedTolerance(vrho) + sums.excess) * (1.0 + 0x1p-10);
    centre = sums.centre;
    const double terms = static_cast<double>(counts_.size());
    width = sums.spread * (1.0 + 0x1p-50) + sums.magnitude * (2.0 * terms + 2.0) * 0x1p-52 +
            sums.magnitude * (cmmn::kBoundLogError * (1.0 + 1e-9));
    return true;
}

bool MCMCPolyChoric::StartPartial(double vrho, Partial& partial, double departureScale) const {
    // Each populated cell's term counts * MyLog(q) bounded as in
    // LogLikelihoodBounds, cell by cell (docs/bounds.md, section 6).
    deciding_->Compute(vrho);
    const double* p = deciding_->WantedCells();
    const std::size_t cells = counts_.size();
    std::vector<double> centre(cells), half(cells);
    for (std::size_t c = 0; c < cells; ++c) {
        const double e = deciding_->Error(populatedK_[c], populatedH_[c]);
        if (!(p[c] - e > 1e-300)) return false;
        const double t = checked_->Tolerance(populatedK_[c], populatedH_[c], vrho);
        const double wideExcess = cmmn::CheckedCells::WideError(t) - t;
        const double n = counts_[c], low = 1.0 / (p[c] - e);
        const double narrowExcess = (2.0 + t) * (checkedError_[c] * low);
        const double d = t + (narrowExcess > wideExcess ? narrowExcess : wideExcess);
        centre[c] = n * std::log(p[c]);
        half[c] = n * (e * low) * (1.0 + 0x1p-50) + n * d * (1.0 + 0x1p-10) * departureScale + std::fabs(centre[c]) * 0x1p-50;
    }
    // The brackets the exact cells will be checked against, kept with the
    // state, as another state's units may come between its own.
    checked_->Begin(vrho);
    partial.bracket.resize(cells);
    for (std::size_t c = 0; c < cells; ++c) partial.bracket[c] = bounded_->Cell(populatedK_[c], populatedH_[c]);
    const std::int32_t units = table_->Units();
    partial.terms.assign(cells, 0.0);
    partial.unitCentre.assign(static_cast<std::size_t>(units), 0.0);
    partial.unitHalf.assign(static_cast<std::size_t>(units), 0.0);
    partial.unitMagnitude.assign(static_cast<std::size_t>(units), 0.0);
    for (std::int32_t u = 0; u < units; ++u) {
        for (std::int32_t flat : table_->UnitCells(u)) {
            const auto c = static_cast<std::size_t>(populatedAt_[static_cast<std::size_t>(flat)]);
            partial.unitCentre[static_cast<std::size_t>(u)] += centre[c];
            partial.unitHalf[static_cast<std::size_t>(u)] += half[c];
            partial.unitMagnitude[static_cast<std::size_t>(u)] += std::fabs(centre[c]) + half[c];
        }
    }
    // The units holding the most doubt first (any order gives the same cells).
    partial.order.resize(static_cast<std::size_t>(units));
    std::iota(partial.order.begin(), partial.order.end(), 0);
    std::stable_sort(partial.order.begin(), partial.order.end(), [&](std::int32_t a, std::int32_t b) {
        return partial.unitHalf[static_cast<std::size_t>(a)] > partial.unitHalf[static_cast<std::size_t>(b)];
    });
    partial.done = 0;
    partial.knownSum = partial.knownMagnitude = 0.0;
    return true;
}

void MCMCPolyChoric::NextUnit(double vrho, Partial& partial) const {
    const std::int32_t u = partial.order[partial.done++];
    // Units of an empty row or column hold no cells, and cost nothing.
    if (!table_->UnitCells(u).empty()) table_->ComputeUnit(vrho, u);
    for (std::int32_t flat : table_->UnitCells(u)) {
        const auto c = static_cast<std::size_t>(populatedAt_[static_cast<std::size_t>(flat)]);
        const std::int32_t k = populatedK_[c], h = populatedH_[c];
        const double q = checked_->CheckedAt(k, h, table_->Cell(k, h), partial.bracket[c], checkedError_[c], vrho);
        const double term = counts_[c] * MyLog(q);
        partial.terms[c] = term;
        partial.knownSum += term;
        partial.knownMagnitude += std::fabs(term);
    }
}

double MCMCPolyChoric::PartialValue(const Partial& partial) const {
    // LProbAll's sum, term for term in its order.
    double sum = 0.0;
    for (double term : partial.terms) sum = term + sum;
    return sum;
}

void MCMCPolyChoric::PartialRange(const Partial& partial, double& low, double& high) const {
    // The units not done enter with their bounds (docs/bounds.md, section 6).
    double remainingCentre = 0.0, remainingHalf = 0.0, remainingMagnitude = 0.0;
    for (std::size_t q = partial.done; q < partial.order.size(); ++q) {
        const auto u = static_cast<std::size_t>(partial.order[q]);
        remainingCentre += partial.unitCentre[u];
        remainingHalf += partial.unitHalf[u];
        remainingMagnitude += partial.unitMagnitude[u];
    }
    const double terms = static_cast<double>(counts_.size());
    const double rounding = (partial.knownMagnitude + remainingMagnitude) * (2.0 * terms + 2.0) * 0x1p-51;
    const double centre = partial.knownSum + remainingCentre;
    low = centre - (remainingHalf + rounding);
    high = centre + (remainingHalf + rounding);
}

void MCMCPolyChoric::do_mcmc() {
    // The display closes when this goes out of scope, also when an error escapes.
    std::unique_ptr<ProgressDisplay> window = progress_ ? progress_->Create() : nullptr;
    if (window) window->Started(label_, hstr, NSimu);
    std::int32_t shown = -1;
    if (runSteps(window.get(), exact_, shown)) return;
    // A bound proved wrong, so an earlier step may have been decided wrongly:
    // the chain is run again from its start with every step decided exactly.
    boundsFailed_ = true;
    startGenerator();
    cnt_rho = 0;
    runSteps(window.get(), true, shown);
}

// What is known of a state's log likelihood. LProbAll is a pure function
// of rho, so values are kept with the state rather than evaluated afresh.
// The true value lies within width of centre, and LProbAll within
// departure of the true value (its populated cells are checked against
// their brackets, so each lies within a proven share of its true
// probability; see CheckedCells::RelativeError). Where a close step
// needs more, the exact table is computed unit by unit (partial) until
// the step is decided or the value is exact.
struct MCMCPolyChoric::Known {
    bool haveExact = false, haveBounds = false, bounded = false;
    double exact = 0.0, centre = 0.0, width = 0.0, departure = 0.0;
    std::unique_ptr<Partial> partial;

    // An exact value outside its bounds widened by its proven departure
    // disproves the bounds (which never happens if the proofs hold): the
    // chain is then rerun exactly, as a net.
    bool Disproved() const {
        return haveExact && haveBounds && bounded && std::fabs(exact - centre) - width > departure;
    }
};

inline void MCMCPolyChoric::ensureBounds(double at, Known& s) {
    if (!s.haveBounds) {
        s.bounded = LogLikelihoodBounds(at, s.centre, s.width, s.departure);
        s.departure *= departureScale_;
        s.haveBounds = true;
        ++boundedTables_;
    }
}

// The rest of a begun table's units, or the whole table.
inline void MCMCPolyChoric::ensureExact(double at, Known& s) {
    if (s.haveExact) return;
    if (s.partial) {
        while (!PartialComplete(*s.partial)) NextUnit(at, *s.partial);
        s.exact = PartialValue(*s.partial);
        s.partial.reset();
    } else {
        s.exact = LProbAll(at);
        ++exactTables_;
    }
    s.haveExact = true;
}

// A range holding LProbAll at the state.
inline void MCMCPolyChoric::range(const Known& s, double& low, double& high) const {
    if (s.haveExact) {
        low = high = s.exact;
    } else if (s.partial) {
        PartialRange(*s.partial, low, high);
    } else {
        low = s.centre - (s.width + s.departure);
        high = s.centre + (s.width + s.departure);
    }
}

inline MCMCPolyChoric::Decision MCMCPolyChoric::decideFromRanges(const Known& current, const Known& proposed, double t) const {
    if (!current.bounded || !proposed.bounded || (current.haveExact && proposed.haveExact)) return Decision::kUndecided;
    double cl, ch, pl, ph;
    range(current, cl, ch);
    range(proposed, pl, ph);
    const double low = (pl - ch) - kRoundingMargin;
    const double high = (ph - cl) + kRoundingMargin;
    if (low > t) return Decision::kAccept;
    if (high < t) return Decision::kReject;
    return Decision::kUndecided;
}

inline bool MCMCPolyChoric::refineOnePart(double now, double r, Known& current, Known& proposed) {
    double cl, ch, pl, ph;
    range(current, cl, ch);
    range(proposed, pl, ph);
    const bool first = !current.haveExact && (proposed.haveExact || ch - cl >= ph - pl);
    Known& s = first ? current : proposed;
    const double at = first ? now : r;
    if (!s.partial) {
        s.partial = std::make_unique<Partial>();
        ++exactTables_;
        if (!StartPartial(at, *s.partial, departureScale_)) {
            s.partial.reset();
            s.exact = LProbAll(at);
            s.haveExact = true;
        }
    } else {
        NextUnit(at, *s.partial);
        if (PartialComplete(*s.partial)) ensureExact(at, s);
    }
    return !s.Disproved();
}

inline MCMCPolyChoric::Decision MCMCPolyChoric::decideFromBrackets(double now, double r, double u, Known& current,
                                                                  Known& proposed) {
    ensureBounds(now, current);
    ensureBounds(r, proposed);
    // LProbAll(r) - LProbAll(rho[i]) lies within the difference of
    // the two states' ranges. kRoundingMargin covers the roundings
    // of that difference, of MyExp and of log u (each below 1e-14
    // where the test is close, since |log u| < 23), so u <
    // MyExp(d) holds when the low end clears log u, and fails when
    // the high end falls short.
    const double t = std::log(u);
    Decision decision = decideFromRanges(current, proposed, t);
    // A close call: the exact tables unit by unit, of whichever
    // state leaves more doubt, until the bounds decide or both are exact.
    while (decision == Decision::kUndecided && current.bounded && proposed.bounded &&
           !(current.haveExact && proposed.haveExact)) {
        if (!refineOnePart(now, r, current, proposed)) return Decision::kDisproved;
        decision = decideFromRanges(current, proposed, t);
    }
    return decision;
}

inline bool MCMCPolyChoric::exactStep(double now, double r, double u, bool exact, Known& current, Known& proposed,
                                      bool& accept) {
    ensureExact(now, current);
    ensureExact(r, proposed);
    if (!exact && (current.Disproved() || proposed.Disproved())) return false;
    const double d = proposed.exact - current.exact;
    const double alpha = MyExp(d);
    accept = u < alpha;
    return true;
}

bool MCMCPolyChoric::runSteps(ProgressDisplay* window, bool exact, std::int32_t& shown) {
    const auto bounded = [](double x) { return std::fabs(x) <= kBoundedRhoLimit; };
    Known current;
    for (std::int32_t i = 0; i < NSimu; ++i) {
        if (i % 200 == 0 && stop_ && stop_->load()) throw Cancelled();
        if (i % 200 == 0 && window && i > shown) {
            window->Advanced(i, NSimu);
            window->ProcessEvents();
            shown = i;
        }
        const double r = rn->normalMS(rho[i], sgm_rho);
        // The likelihoods consume no random numbers, so u may be drawn first:
        // the generator is used in the same order as the sampler's definition.
        const double u = rn->uni();
        bool accept = false;
        Known proposed;
        if (r <= -1.0 || r >= 1.0) {
            accept = u < -1.0;  // alpha = -1: never
        } else {
            Decision decision = Decision::kUndecided;
            if (!exact && bounded(r) && bounded(rho[i])) decision = decideFromBrackets(rho[i], r, u, current, proposed);
            if (decision == Decision::kDisproved) return false;
            if (decision != Decision::kUndecided) {
                ++boundedSteps_;
                accept = decision == Decision::kAccept;
            } else {
                ++exactSteps_;
                if (!exactStep(rho[i], r, u, exact, current, proposed, accept)) return false;
            }
        }
        if (accept) {
            rho[i + 1] = r;
            cnt_rho += 1;
            current = std::move(proposed);
        } else {
            rho[i + 1] = rho[i];
        }
    }
    return true;
}

void MCMCPolyChoric::ClearMe() {
    table_.reset();
    checked_.reset();  // holds a reference to bounded_
    bounded_.reset();
    deciding_.reset();
    delete rn;
    rn = nullptr;
    if (Nkh) {
        for (std::int32_t k = 0; k < Kx; ++k) delete[] Nkh[k];
        delete[] Nkh;
        Nkh = nullptr;
    }
    X = nullptr;
    Y = nullptr;
    delete[] rho;
    rho = nullptr;
    delete[] Cx;
    Cx = nullptr;
    delete[] Cy;
    Cy = nullptr;
}

}  // namespace MyMCMC
