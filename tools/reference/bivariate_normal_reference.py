#!/usr/bin/env python3
"""40-digit values of the bivariate normal distribution function, with
mpmath (Debian's python3-mpmath): P(X <= h, Y <= k) = Phi(h) Phi(k) plus
the integral over theta from 0 to asin(r) of
exp(-(h^2 + k^2 - 2 h k sin theta) / (2 cos^2 theta)) / (2 pi).
With a file of lines 'h k r value' (value from the code under test) it
prints the largest absolute error; with --series the reference cases of
tests/bounds/TetrachoricSeries_test.cpp; otherwise those of
tests/bounds/BivariateNormal_test.cpp."""
import sys
from mpmath import mp, mpf, erfc, sqrt, exp, asin, sin, cos, pi, quad, nstr

mp.dps = 40

def Phi(z):
    return erfc(-z / sqrt(2)) / 2

def lower(h, k, r):
    h, k, r = mpf(h), mpf(k), mpf(r)
    f = lambda t: exp(-(h * h + k * k - 2 * h * k * sin(t)) / (2 * cos(t) ** 2))
    return Phi(h) * Phi(k) + quad(f, [0, asin(r)]) / (2 * pi)

if sys.argv[1:] == ["--series"]:
    # Every band of rho the series serves, far thresholds, rho near its limit.
    cases = [("-1.5", "0.7", "0.3"), ("0.2", "0.2", "-0.74"), ("-3", "-2.2", "0.9"),
             ("1.1", "-0.3", "0.9248"), ("-0.8", "1.9", "-0.9249"), ("0", "0", "0.5"),
             ("-2.2", "3.4", "0.76"), ("4.5", "-1.5", "-0.29"), ("-6", "0.2", "0.6"),
             ("8", "-7.5", "0.92"), ("-12", "-11", "0.85"), ("25", "-28", "-0.9"),
             ("0.3", "-0.4", "0.0005"), ("1.3", "1.3", "0"), ("-0.5", "2.5", "0.45"),
             ("-2.9", "-3.1", "-0.6"), ("5.5", "5.5", "0.915")]
    for h, k, r in cases:
        print(f"{{{h}, {k}, {r}, {nstr(lower(h, k, r), 20)}}},")
elif len(sys.argv) > 1:
    worst = (0, None)
    for line in open(sys.argv[1]):
        h, k, r, v = line.split()
        e = abs(mpf(v) - lower(h, k, r))
        if e > worst[0]:
            worst = (e, line.strip())
    print("largest absolute error", nstr(worst[0], 5), "at", worst[1])
else:
    cases = [("-1.5", "0.7", "0.3"), ("0.2", "0.2", "-0.74"), ("-3", "-2.2", "0.9"),
             ("1.1", "-0.3", "0.93"), ("-0.8", "1.9", "-0.95"), ("2.6", "2.6", "0.9999"),
             ("-4.3", "-4.3", "0.99"), ("0", "0", "0.5"), ("0.7", "-0.8", "-0.999"),
             ("-2.2", "3.4", "0.76"), ("4.5", "-1.5", "-0.29"), ("-6", "0.2", "0.6")]
    for h, k, r in cases:
        print(f"{{{h}, {k}, {r}, {nstr(lower(h, k, r), 20)}}},")
