#!/usr/bin/env python3
"""Coverage of the 95% intervals, thresholds fixed against sampled with rho.

Data from the model: a latent bivariate normal pair with correlation rho, cut
at thresholds evenly spaced on [-1.5, 1.5] (5 categories: -1.5, -0.5, 0.5,
1.5; 7: six cuts, 0.6 apart), N cases. Each data set is estimated in both
modes through the Python module (one pair, jobs=1); a row prints per mode the
share of 95% intervals that hold the true rho (with its binomial standard
error), and the spread of the posterior means over the data sets divided by
the mean posterior sd (1 when the sd is honest).

    PYTHONPATH=build/python /usr/bin/python3 bench/joint_coverage.py [--sets 400] [--processes 6]
"""
import argparse
import math
import multiprocessing
import time

import numpy as np
import pandas as pd

import polychoric

ROWS = [(0.9, 5, 500), (0.9, 5, 5000), (0.9, 7, 500), (0.9, 7, 5000), (0.5, 5, 500), (0.5, 5, 5000)]


def one(task):
    row, k = task
    rho, categories, n = ROWS[row]
    rng = np.random.default_rng([33, row, k])
    z = rng.standard_normal((n, 2))
    z[:, 1] = rho * z[:, 0] + math.sqrt(1 - rho * rho) * z[:, 1]
    cuts = np.linspace(-1.5, 1.5, categories - 1)
    df = pd.DataFrame({"x": np.digitize(z[:, 0], cuts), "y": np.digitize(z[:, 1], cuts)})
    out = {}
    for mode in ("fixed", "joint"):
        started = time.process_time()
        p = polychoric.estimate(df, jobs=1, thresholds=mode, progress=False).pairs.iloc[0]
        out[mode] = (p["ci95_lower"] <= rho <= p["ci95_upper"], p["mean"], p["sd"], time.process_time() - started)
    return row, out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sets", type=int, default=400)
    parser.add_argument("--processes", type=int, default=6)
    args = parser.parse_args()
    tasks = [(row, k) for row in range(len(ROWS)) for k in range(args.sets)]
    results = {row: {"fixed": [], "joint": []} for row in range(len(ROWS))}
    with multiprocessing.Pool(args.processes) as pool:
        for row, out in pool.imap_unordered(one, tasks, chunksize=4):
            for mode, r in out.items():
                results[row][mode].append(r)
    print("| rho | categories | N | data sets | coverage, fixed | coverage, joint | spread / sd, fixed | spread / sd, joint | CPU s a pair, fixed | joint |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    for row, (rho, categories, n) in enumerate(ROWS):
        cells = []
        for mode in ("fixed", "joint"):
            r = results[row][mode]
            cover = np.mean([x[0] for x in r])
            se = math.sqrt(cover * (1 - cover) / len(r))
            cells.append(f"{cover:.3f} ± {se:.3f}")
        ratios = []
        times = []
        for mode in ("fixed", "joint"):
            r = results[row][mode]
            ratios.append(f"{np.std([x[1] for x in r], ddof=1) / np.mean([x[2] for x in r]):.2f}")
            times.append(f"{np.mean([x[3] for x in r]):.3f}")
        print(f"| {rho} | {categories} | {n} | {len(results[row]['fixed'])} | {cells[0]} | {cells[1]} | {ratios[0]} | {ratios[1]} | {times[0]} | {times[1]} |")


if __name__ == "__main__":
    main()
