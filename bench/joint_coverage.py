#!/usr/bin/env python3
"""Coverage of the 95% intervals, thresholds fixed against sampled with rho.

Data from the model: a latent bivariate normal pair with correlation rho, cut
at thresholds evenly spaced on [-1.5, 1.5] (5 categories: -1.5, -0.5, 0.5,
1.5; 7: six cuts, 0.6 apart), N cases. Each data set has its own random
stream, keyed by the base seed, the row's rho, categories and N, and the
set's number (so a row's data are the same whichever rows run, and no two
rows or sets share one), and its own --seed for the chains. Each data set is
estimated in both modes through the Python module (one pair, jobs=1).

Per row and mode: the share of 95% intervals that hold the true rho, +- its
binomial standard error; "spread / sd", the sd of the posterior means over
the data sets divided by the mean posterior sd (1 when the sd is honest),
+- its standard error (delta method, from the sets' means and sds); the
mean CPU seconds a pair. Last, the same ratio for the joint mode's
maximum-likelihood estimate and its standard error (joint_mle, joint_mle_se).

    PYTHONPATH=build/python /usr/bin/python3 bench/joint_coverage.py \
        [--sets 400] [--processes 6] [--rows 1,2,3,4,5,6] [--seed 33]
"""
import argparse
import math
import multiprocessing
import time

import numpy as np
import pandas as pd

import polychoric

ROWS = [(0.9, 5, 500), (0.9, 5, 5000), (0.9, 7, 500), (0.9, 7, 5000), (0.5, 5, 500), (0.5, 5, 5000)]
MODES = ("fixed", "joint")


def data_set(seed, rho, categories, n, k):
    """The k-th data set of a row, and the chains' seed for it."""
    stream = np.random.SeedSequence([seed, round(rho * 1000), categories, n, k])
    rng = np.random.default_rng(stream)
    z = rng.standard_normal((n, 2))
    z[:, 1] = rho * z[:, 0] + math.sqrt(1 - rho * rho) * z[:, 1]
    cuts = np.linspace(-1.5, 1.5, categories - 1)
    df = pd.DataFrame({"x": np.digitize(z[:, 0], cuts), "y": np.digitize(z[:, 1], cuts)})
    return df, int(stream.generate_state(1)[0])


def one(task):
    seed, row, k = task
    rho = row[0]
    df, chains = data_set(seed, *row, k)
    out = {}
    for mode in MODES:
        started = time.process_time()
        p = polychoric.estimate(df, jobs=1, seed=chains, thresholds=mode, progress=False).pairs.iloc[0]
        seconds = time.process_time() - started
        r = [p["ci95_lower"] <= rho <= p["ci95_upper"], p["mean"], p["sd"], seconds]
        if mode == "joint":
            r += [p["joint_mle"], p["joint_mle_se"]]
        out[mode] = r
    return row, out


def ratio(estimates, sds):
    """sd(estimates) / mean(sds) and its standard error by the delta method."""
    e, s = np.asarray(estimates), np.asarray(sds)
    m = len(e)
    v, mu = np.var(e, ddof=1), np.mean(s)
    r = math.sqrt(v) / mu
    # Var(sample variance) from the fourth central moment; Var(mean sd) and their covariance from the sets.
    d = e - e.mean()
    var_v = (np.mean(d**4) - v * v) / m
    var_mu = np.var(s, ddof=1) / m
    cov = np.mean((d * d - v) * (s - mu)) / m
    grad_v, grad_mu = r / (2 * v), -r / mu
    se = math.sqrt(grad_v**2 * var_v + grad_mu**2 * var_mu + 2 * grad_v * grad_mu * cov)
    return f"{r:.3f} ± {se:.3f}"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sets", type=int, default=400)
    parser.add_argument("--processes", type=int, default=6)
    parser.add_argument("--rows", default=",".join(str(i + 1) for i in range(len(ROWS))),
                        help="rows to run, by number from 1: " +
                        "; ".join(f"{i + 1}: rho {r}, {c} categories, N {n}" for i, (r, c, n) in enumerate(ROWS)))
    parser.add_argument("--seed", type=int, default=33, help="base seed of the data sets")
    args = parser.parse_args()
    rows = [ROWS[int(i) - 1] for i in args.rows.split(",")]
    tasks = [(args.seed, row, k) for row in rows for k in range(args.sets)]
    results = {row: {mode: [] for mode in MODES} for row in rows}
    with multiprocessing.Pool(args.processes) as pool:
        for row, out in pool.imap_unordered(one, tasks, chunksize=4):
            for mode, r in out.items():
                results[row][mode].append(r)
    print("| rho | categories | N | data sets | coverage, fixed | coverage, joint | spread / sd, fixed"
          " | spread / sd, joint | CPU s a pair, fixed | joint | spread / SE, joint ML |")
    print("|---|---|---|---|---|---|---|---|---|---|---|")
    for row in rows:
        cover, spread, cpu = [], [], []
        for mode in MODES:
            r = results[row][mode]
            c = np.mean([x[0] for x in r])
            cover.append(f"{c:.3f} ± {math.sqrt(c * (1 - c) / len(r)):.3f}")
            spread.append(ratio([x[1] for x in r], [x[2] for x in r]))
            cpu.append(f"{np.mean([x[3] for x in r]):.3f}")
        joint = results[row]["joint"]
        ml = ratio([x[4] for x in joint], [x[5] for x in joint])
        rho, categories, n = row
        print(f"| {rho} | {categories} | {n} | {len(joint)} | {' | '.join(cover)} | {' | '.join(spread)}"
              f" | {' | '.join(cpu)} | {ml} |")


if __name__ == "__main__":
    main()
