#!/usr/bin/env python3
"""Every number of the proofs in docs/bounds.md that is arithmetic on
constants, recomputed with mpmath at 40 digits (Debian's python3-mpmath):
one line per number, its label as the page cites it ([exp.3] and so on),
the value computed here and the bound the proof uses. Exits non-zero if a
bound fails. The measured numbers (errors against high-precision values)
come from the other scripts the page names."""
import sys

from mpmath import mp, mpf, log, exp, sqrt, asin, pi, factorial, nstr

mp.dps = 40

u = mpf(2) ** -53
LN2_HI = mpf(6.93147180369123816490e-01)  # the doubles of bounds/VectorExp.cpp
LN2_LO = mpf(1.90821492927058770002e-10)
LOG2E = mpf(1.4426950408889634)

rows = []


def check(label, what, value, bound, below=True):
    holds = value < bound if below else value > bound
    rows.append((label, what, value, bound, holds))


# ExpLanes, -708 <= x <= 709.
r_max = log(2) / 2 + mpf("1e-13")
check("exp.1", "|r| <= ln2/2 + 1e-13", r_max, mpf("0.3466"))
n_low, n_high = int(mp.nint(-708 * LOG2E)), int(mp.nint(709 * LOG2E))
check("exp.2", "n = round(x log2 e) at x = -708 (>= -1021)", mpf(n_low), mpf(-1022), below=False)
check("exp.2", "n at x = 709 (<= 1023)", mpf(n_high), mpf(1024))
check("exp.3", "|n| kLn2Lo", 1023 * LN2_LO, mpf("2e-7"))
check("exp.3", "its rounding, half an ulp of 2e-7", mpf(2) ** (mp.floor(log(2e-7, 2)) - 53), mpf("2.2e-23"))
check("exp.3", "|ln2 - kLn2Hi - kLn2Lo| (< 2^-86)", abs(log(2) - LN2_HI - LN2_LO), mpf(2) ** -86)
check("exp.3", "1023 * 2^-86", 1023 * mpf(2) ** -86, mpf("1.4e-23"))
check("exp.4", "error of r: 0.3466u + 2.2e-23 + 1.4e-23 (< 0.3466u + 4e-23)", mpf("0.3466") * u + mpf("3.6e-23"),
      mpf("3.9e-17"))
taylor = mpf("0.3466") ** 14 / factorial(14) * exp(mpf("0.3466"))
check("exp.5", "Taylor remainder 0.3466^14 / 14! e^0.3466", taylor, mpf("5.9e-18"))
check("exp.5", "relative to e^r >= e^-0.3466", taylor / exp(-mpf("0.3466")), mpf("8.3e-18"))
check("exp.5", "e^-0.3466 (>= 0.7070)", exp(-mpf("0.3466")), mpf("0.7070"), below=False)
total_exp = mpf("3.9e-17") + mpf("8.3e-18") + mpf("3.5") * u * (1 + mpf("1e-15"))
check("exp.6", "3.9e-17 + 8.3e-18 + 3.5u (1 + 1e-15)", total_exp, mpf("4.4e-16"))
check("exp.6", "kExpLanesError / that (more than 2)", mpf("1e-15") / mpf("4.4e-16"), mpf(2), below=False)

# LogLanes, normal x > 0.
s_max = (sqrt(2) - 1) / (sqrt(2) + 1)
z_max = s_max ** 2
check("log.1", "|s| <= (sqrt2 - 1) / (sqrt2 + 1)", s_max, mpf("0.1716"))
check("log.1", "z = s^2", z_max, mpf("0.02944"))
check("log.2", "series cut after z^10: z^11 / 23 / (1 - z)", z_max ** 11 / 23 / (1 - z_max), mpf("7e-19"))
check("log.2", "P = 1 + z/3 + ... at most", sum(z_max ** k / (2 * k + 1) for k in range(11)), mpf("1.011"))
check("log.3", "2.0001u + 1.15u + u + 7e-19 (in u)", (mpf("2.0001") * u + mpf("1.15") * u + u + mpf("7e-19")) / u,
      mpf("4.3"))
check("log.4", "1075 kLn2Lo", 1075 * LN2_LO, mpf("2.1e-7"))
check("log.4", "1075 * 2^-86 + 2.3e-23", 1075 * mpf(2) ** -86 + mpf("2.3e-23"), mpf("5e-23"))
check("log.4", "5e-23 / 0.3466 (in u)", mpf("5e-23") / mpf("0.3466") / u, mpf("0.001"))
check("log.4", "4.3u + 2u (1 + 1e-15) + 0.001u (in u)", mpf("4.3") + 2 * (1 + mpf("1e-15")) + mpf("0.001"), mpf("6.4"))
check("log.5", "6.5u", mpf("6.5") * u, mpf("7.3e-16"))
check("log.5", "kLogLanesError / 7.3e-16 (more than 2)", mpf("2e-15") / mpf("7.3e-16"), mpf(2), below=False)
check("log.6", "BoundSums' log, cut after z^5: z^6 / 13 / (1 - z)", z_max ** 6 / 13 / (1 - z_max), mpf("5.2e-11"))
check("log.6", "5.2e-11 + 6.5u", mpf("5.2e-11") + mpf("6.5") * u, mpf("5.3e-11"))
check("log.6", "kBoundLogError / 5.3e-11 (almost 2)", mpf("1e-10") / mpf("5.3e-11"), mpf("1.8"), below=False)

# BoundedCellTable's corners: the exps' share of the arcsine form.
share = mpf("1e-15") * 2 * asin(mpf("0.925")) / (4 * pi)
check("corner.1", "|asin r| / (4 pi) at |r| = 0.925 (<= 1/8)", asin(mpf("0.925")) / (4 * pi), mpf(1) / 8)
check("corner.1", "kExpLanesError * 2 * |asin r| / (4 pi) (<= kExpLanesError / 2)", share, mpf("5e-16"))

# The tetrachoric series' envelope (tools/reference/tetrachoric_series_reference.py measures the rest).
check("series.1", "K^2 / (2 pi), K = 1.086435", mpf("1.086435") ** 2 / (2 * pi), mpf("0.18788"))
check("series.2", "the last band's top 948/1024 (above kRhoLimit 0.925)", mpf(948) / 1024, mpf("0.925"), below=False)

# CheckedCells' bound on the log likelihood.
b, k, t = mpf("1e-7"), mpf("2e-10"), mpf("1e-5")
T, B = mpf("0.008"), mpf("0.001")
check("checked.1", "b / (1 - b) relative to b", 1 / (1 - b), 1 + mpf("1.1e-7"))
d = 2 * b * (1 + mpf("1.1e-7")) + (2 * k + k * k) + t * (1 + mpf("1.1e-7"))
check("checked.2", "d <= 2b (1 + 1.1e-7) + 2k + k^2 + t (1 + 1.1e-7)", d, mpf("1.1e-5"))
check("checked.3", "-log(1 - d) / d at d = 1.1e-5", -log(1 - mpf("1.1e-5")) / mpf("1.1e-5"), 1 + mpf("1.2e-5"))
fixed = (1 + mpf("1.2e-5")) * (1 + mpf("1.1e-7")) * (B + T)
check("checked.4", "(1 + 1.2e-5)(1 + 1.1e-7)(B + T)", fixed, mpf("0.009001"))
check("checked.4", "(1 + 1.2e-5)(2k + k^2), per case", (1 + mpf("1.2e-5")) * (2 * k + k * k), mpf("4.0001e-10"))
check("checked.5", "WideError(1e-5) = k + (k + t)(1 + k)", k + (k + t) * (1 + k), mpf("1e-5") + mpf("5e-10"))
check("checked.5", "a narrow bracket's e' / P <= 1e-7 / (1 - 1e-7), times (2 + t), plus t",
      (2 + t) * b / (1 - b) + t, mpf("1.1e-5"))

# The chain's bounds.
check("chain.1", "1 + 2d at d = 1.1e-5, against the factor 1 + 2^-10", 2 * mpf("1.1e-5"), mpf(2) ** -10)
check("chain.2", "|log u| at the generator's least uniform 1/(m1 + 1)", -log(mpf(1) / (4294967087 + 1)), mpf(23))

width = max(len(r[1]) for r in rows)
failed = 0
for label, what, value, bound, holds in rows:
    sign = ("<" if value < bound else ">") if holds else "FAILS:"
    print(f"[{label:9}] {what:<{width}}  {nstr(value, 12):>18} {sign} {nstr(bound, 12)}")
    failed += not holds
print(f"{len(rows)} numbers, {failed} failed")
sys.exit(1 if failed else 0)
