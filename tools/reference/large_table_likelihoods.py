#!/usr/bin/env python3
"""Log likelihoods sum n log P of random tables with 10^5 to 10^7 cases,
with mpmath (Debian's python3-mpmath), for tests/mcmc/MCMCPolyChoric_test.cpp
(LargeTableLikelihoods.inc).

A table's counts are its cells' expected counts at a drawn rho with
normal noise, a few cells emptied and a few stray cases put in far cells;
its thresholds are short decimals (exact in any precision). Each cell is a
difference of four lower orthants, every orthant by Plackett's formula
    Phi2(x, y; rho) = Phi(x) Phi(y) + integral_0^rho phi2(x, y; r) dr
(tanh-sinh quadrature), at 40 digits, or at 30 more than the smallest
populated cell's exponent where that is smaller than 1e-10 (so that the
cancellation leaves 20 digits). The log likelihood is taken at rhos near
the drawn one, near +-1 and elsewhere, leaving out those where a populated
cell lies below 1e-300 (there the program's floor on log applies). Prints
one initializer per table: Kx, Ky, the thresholds, the counts row by row,
then {rho, log likelihood} pairs."""
import math
import random
from mpmath import mp, mpf, erfc, sqrt, exp, log, pi, quad, inf

def Phi(z):
    return erfc(-z / sqrt(2)) / 2

def orthant(x, y, rho):
    if x == inf:
        return Phi(y) if y != inf else mpf(1)
    if y == inf:
        return Phi(x)
    if x == -inf or y == -inf:
        return mpf(0)
    def f(r):
        q = 1 - r * r
        return exp(-(x * x - 2 * r * x * y + y * y) / (2 * q)) / (2 * pi * sqrt(q))
    cuts = [mpf(0), rho / 2, rho * mpf("0.9"), rho * mpf("0.99"), rho * mpf("0.999"), rho]
    return Phi(x) * Phi(y) + quad(f, cuts)

def cells(cx, cy, rho):
    xs = [-inf] + [mpf(c) for c in cx] + [inf]
    ys = [-inf] + [mpf(c) for c in cy] + [inf]
    F = [[orthant(x, y, mpf(rho)) for y in ys] for x in xs]
    return [[F[i + 1][j + 1] - F[i][j + 1] - F[i + 1][j] + F[i][j] for j in range(len(ys) - 1)]
            for i in range(len(xs) - 1)]

def loglik(cx, cy, counts, rho):
    mp.dps = 40
    P = cells(cx, cy, rho)
    smallest = min(P[i][j] for i in range(len(P)) for j in range(len(P[0])) if counts[i][j] > 0)
    if smallest < mpf("1e-10"):
        if smallest <= mpf("1e-300"):
            return None
        mp.dps = 30 + int(-math.log10(float(smallest)))
        P = cells(cx, cy, rho)
    total = mpf(0)
    for i in range(len(P)):
        for j in range(len(P[0])):
            if counts[i][j] > 0:
                if P[i][j] <= mpf("1e-300"):
                    return None
                total += counts[i][j] * log(P[i][j])
    return total

def main():
    rng = random.Random(37)
    for t in range(24):
        Kx, Ky = rng.randint(2, 5), rng.randint(2, 5)
        N = int(10 ** rng.uniform(5, 7))
        if t < 4:
            N = 10 ** 7 - rng.randint(0, 1000)
        cx = sorted({round(rng.gauss(0, 1.2), 3) for _ in range(Kx - 1)})
        cy = sorted({round(rng.gauss(0, 1.2), 3) for _ in range(Ky - 1)})
        Kx, Ky = len(cx) + 1, len(cy) + 1
        true = rng.choice([rng.uniform(-0.999, 0.999), rng.choice([-1, 1]) * rng.uniform(0.95, 0.9995)])
        mp.dps = 20
        P = cells(cx, cy, true)
        counts = [[max(0, int(round(float(N * p + sqrt(N * max(p, 0)) * rng.gauss(0, 1))))) for p in row] for row in P]
        for _ in range(rng.randint(0, 2)):
            counts[rng.randrange(Kx)][rng.randrange(Ky)] = 0
        for _ in range(rng.randint(0, 2)):
            counts[rng.randrange(Kx)][rng.randrange(Ky)] += rng.randint(1, 3)
        if sum(map(sum, counts)) == 0:
            continue
        sign = 1 if true >= 0 else -1
        rhos = [true, max(-0.9999, min(0.9999, true + rng.uniform(-0.02, 0.02))), sign * 0.999, sign * 0.99,
                -sign * 0.995, sign * 0.9, rng.uniform(-0.8, 0.8)]
        points = []
        for r in rhos:
            r = float("%.6g" % r)
            ll = loglik(cx, cy, counts, r)
            if ll is not None:
                points.append("{%r, %s}" % (r, repr(float(ll))))
        flat = ", ".join(str(n) for row in counts for n in row)
        print("    {%d, %d, {%s}, {%s}, {%s}, {%s}}," % (Kx, Ky, ", ".join(repr(c) for c in cx),
                                                      ", ".join(repr(c) for c in cy), flat, ", ".join(points)))

if __name__ == "__main__":
    main()
