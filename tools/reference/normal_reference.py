#!/usr/bin/env python3
"""Reference values for the normal-function tests, computed with mpmath at
40 significant digits (Debian's python3-mpmath). Run once; the printed values
are pasted into tests/normal/*.cpp."""
from mpmath import mp, mpf, erf, sqrt, quad, exp, pi, inf, asin, erfinv

mp.dps = 40

def Phi(z):
    return (1 + erf(z / sqrt(2))) / 2

def half_mass(z):  # mass between 0 and |z|
    return erf(abs(z) / sqrt(2)) / 2

def quantile(p):
    return sqrt(2) * erfinv(2 * mpf(p) - 1)

def rect(rho, a1, a2, b1, b2):
    """P(a1 < X <= a2, b1 < Y <= b2) for a standard bivariate normal."""
    rho = mpf(rho)
    s = sqrt(1 - rho * rho)
    f = lambda x: exp(-x * x / 2) / sqrt(2 * pi) * (Phi((b2 - rho * x) / s) - Phi((b1 - rho * x) / s))
    return quad(f, [a1, a2] if a1 != -inf and a2 != inf else [a1, 0, a2] if a1 == -inf and a2 == inf else [a1, a2])

print("# normal_0_to_z")
for z in ["0.3", "1", "2", "3.5", "5", "6.8", "7.5", "9"]:
    print(z, mp.nstr(half_mass(mpf(z)), 20))
print("# Phi")
for z in ["-8.3", "-5", "-1.96", "-0.5", "0.25", "1.5", "4", "7"]:
    print(z, mp.nstr(Phi(mpf(z)), 20))
print("# quantiles")
for p in ["0.975", "0.1", "1e-6", "0.3", "0.9", "0.999", "1e-5"]:
    print(p, mp.nstr(quantile(mpf(p)), 20))
print("# rectangles (rho, a1, a2, b1, b2)")
cases = [
    ("0.5", -inf, "-0.3", -inf, "0.4"),   # nn
    ("0.5", -inf, "-0.3", "-0.2", "0.9"),  # nc
    ("-0.7", -inf, "0.2", "0.1", inf),     # np
    ("0.3", "-0.5", "0.8", -inf, "-0.1"),  # cn
    ("0.6", "-0.5", "0.8", "-1.0", "0.3"),  # cc
    ("-0.4", "0.1", "0.6", "0.2", inf),     # cp
    ("0.8", "0.3", inf, -inf, "0.5"),       # pn
    ("-0.2", "0.0", inf, "-0.6", "0.6"),    # pc
    ("0.9", "0.2", inf, "0.7", inf),        # pp
]
for c in cases:
    rho, a1, a2, b1, b2 = c
    conv = lambda v: v if v in (inf, -inf) else mpf(v)
    print(c, mp.nstr(rect(rho, conv(a1), conv(a2), conv(b1), conv(b2)), 20))
