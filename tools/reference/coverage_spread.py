#!/usr/bin/env python3
"""The large-sample values of bench/joint_coverage.py's "spread / sd", computed
outside the program: for a latent bivariate normal pair cut at thresholds
evenly spaced on [-1.5, 1.5], the sd of the two-step estimate (thresholds
from the margins, then rho) by the delta method over the multinomial
proportions, and the joint maximum-likelihood sd from the inverse Fisher
information, each divided by the sd with the thresholds held known,
1/sqrt(N I_rr) (the fixed mode's posterior sd in large samples). Cells from
Plackett's integral over the correlation (Gauss-Legendre); derivatives in
closed form (the bivariate density for rho, phi(h) Phi((k - rho h)/s) for a
threshold). Prints the table the bench's rows are read against."""
import math

import numpy as np
from scipy.stats import norm

NODES, WEIGHTS = np.polynomial.legendre.leggauss(64)


def phi2_cdf(h, k, r):
    """Phi2(h, k; r) = Phi(h) Phi(k) + int_0^r phi2(h, k; t) dt (Gauss-Legendre, 64 nodes)."""
    if h == -np.inf or k == -np.inf:
        return 0.0
    if h == np.inf:
        return norm.cdf(k)
    if k == np.inf:
        return norm.cdf(h)
    t = r * (NODES + 1) / 2
    density = np.exp(-(h * h - 2 * t * h * k + k * k) / (2 * (1 - t * t))) / (2 * math.pi * np.sqrt(1 - t * t))
    return norm.cdf(h) * norm.cdf(k) + r / 2 * np.dot(WEIGHTS, density)


def ratios(rho, categories):
    K = categories
    cuts = np.linspace(-1.5, 1.5, K - 1)
    e = np.concatenate([[-np.inf], cuts, [np.inf]])
    s = math.sqrt(1 - rho * rho)
    F = np.array([[phi2_cdf(e[i], e[j], rho) for j in range(K + 1)] for i in range(K + 1)])
    # Derivatives of the grid F[i, j] = Phi2(e_i, e_j) by rho and by each threshold.
    d_rho = np.zeros((K + 1, K + 1))
    d_a = np.zeros((K - 1, K + 1, K + 1))
    d_b = np.zeros((K - 1, K + 1, K + 1))
    for i in range(K + 1):
        for j in range(K + 1):
            h, k = e[i], e[j]
            if np.isfinite(h) and np.isfinite(k):
                d_rho[i, j] = math.exp(-(h * h - 2 * rho * h * k + k * k) / (2 * s * s)) / (2 * math.pi * s)
            if 1 <= i <= K - 1:
                d_a[i - 1, i, j] = norm.pdf(h) * (norm.cdf((k - rho * h) / s) if np.isfinite(k) else float(k > 0))
            if 1 <= j <= K - 1:
                d_b[j - 1, i, j] = norm.pdf(k) * (norm.cdf((h - rho * k) / s) if np.isfinite(h) else float(h > 0))

    def cells(G):
        return (G[1:, 1:] - G[:-1, 1:] - G[1:, :-1] + G[:-1, :-1]).ravel()

    p = cells(F)
    J = np.column_stack([cells(d_rho)] + [cells(d) for d in d_a] + [cells(d) for d in d_b])
    info = J.T @ (J / p[:, None])
    # Two-step: rho solves sum p dlogP/drho = 0 at the margins' thresholds; implicit differentiation.
    row, col = np.repeat(np.arange(K), K), np.tile(np.arange(K), K)
    d_tau = np.array([(row <= i) / norm.pdf(cuts[i]) for i in range(K - 1)] +
                     [(col <= i) / norm.pdf(cuts[i]) for i in range(K - 1)])
    g = (J[:, 0] / p - info[0, 1:] @ d_tau) / info[0, 0]
    two_step = g @ (np.diag(p) - np.outer(p, p)) @ g
    joint = np.linalg.inv(info)[0, 0]
    return math.sqrt(two_step * info[0, 0]), math.sqrt(joint * info[0, 0]), math.sqrt(joint)


if __name__ == "__main__":
    print("| rho | categories | two-step sd / known-threshold sd | joint ML sd / known-threshold sd | joint ML sd x sqrt(N) |")
    print("|---|---|---|---|---|")
    for rho, categories in ((0.9, 5), (0.9, 7), (0.5, 5)):
        fixed, joint, sd = ratios(rho, categories)
        print(f"| {rho} | {categories} | {fixed:.4f} | {joint:.4f} | {sd:.4f} |")
