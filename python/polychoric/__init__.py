"""Bayesian polychoric correlations for every pair of ordinal variables.

The same engine as the polychoric command line, in process: for each pair the
thresholds are fixed at the margins, a random-walk Metropolis sampler is tuned
and run as four chains of 3,000 draws, and the posterior is summarised.
Missing values are handled by pairwise deletion.
"""
from __future__ import annotations

import math
from dataclasses import dataclass, field
from typing import Any, Callable, Optional, Sequence

import numpy as np

from . import _polychoric

__all__ = ["estimate", "Result"]

_MISSING = np.iinfo(np.int64).min

try:  # pandas is optional
    import pandas as _pd
except ImportError:  # pragma: no cover
    _pd = None


@dataclass
class Result:
    """What `estimate` returns.

    mean, median: matrices of posterior means and medians (pandas DataFrames
        labelled by the names when pandas is installed, else NumPy arrays).
    names: the variables' names.
    pairs: one row per pair (a DataFrame, or a list of dicts), with the
        columns of the command line's --csv: x, y, name_x, name_y, n, mean,
        sd, q1, median, q3, ci95_lower, ci95_upper, mle, mle_se,
        mle_at_boundary, rhat, ess_bulk, ess_tail, mcse_mean,
        adaptive_chains, proposal_sd, acceptance_0 .. acceptance_3, warning
        and warnings (the pair's warnings, joined by "; ").
    thresholds: each variable's thresholds, by name.
    draws: every pooled draw: .chain, .iteration, .draw and one column per
        pair named "x:y" (a DataFrame, or a dict of arrays).
    smoothed: the smoothed matrix of means when it is not positive definite.
    warnings: convergence warnings and unused end categories.
    """

    names: list
    mean: Any
    median: Any
    pairs: Any
    thresholds: dict
    draws: Any
    smoothed: Any = None
    warnings: list = field(default_factory=list)


def _columns(data: Any, names: Optional[Sequence[str]]):
    if _pd is not None and isinstance(data, _pd.DataFrame):
        cols = []
        for name in data.columns:
            s = data[name]
            if isinstance(s.dtype, _pd.CategoricalDtype):
                if not s.cat.ordered:
                    raise ValueError(f"column {name!r} is an unordered categorical; ordinal variables need an order")
                codes = s.cat.codes.to_numpy().astype(np.int64)  # -1 for missing
                cols.append(np.where(codes < 0, _MISSING, codes + 1))
                continue
            values = s.to_numpy(dtype=float, na_value=np.nan)
            cols.append(_whole(values, str(name)))
        return [str(c) for c in data.columns] if names is None else list(names), cols
    a = np.ma.asarray(data)
    if a.ndim != 2:
        raise ValueError("data must be two-dimensional: one row per case, one column per variable")
    mask = np.ma.getmaskarray(a)
    values = np.asarray(a.filled(0) if np.ma.isMaskedArray(a) else a, dtype=float)
    values = np.where(mask, np.nan, values)
    if names is None:
        names = [f"V{j + 1}" for j in range(values.shape[1])]
    cols = [_whole(values[:, j], names[j]) for j in range(values.shape[1])]
    return list(names), cols


def _whole(values: np.ndarray, name: str) -> np.ndarray:
    missing = np.isnan(values)
    present = values[~missing]
    # Every 32-bit value is a code, -2**31 too: missing values travel apart from the codes.
    if present.size and np.any(present != np.round(present)):
        bad = present[present != np.round(present)][0]
        raise ValueError(f"variable {name}: {bad!r} is neither a whole number nor a missing value")
    if present.size and (np.any(present < -(2**31)) or np.any(present > 2**31 - 1)):
        bad = present[(present < -(2**31)) | (present > 2**31 - 1)][0]
        raise ValueError(f"variable {name}: {bad!r} is outside the 32-bit range of codes")
    out = np.where(missing, 0, values).astype(np.int64)
    out[missing] = _MISSING
    return out


def estimate(
    data: Any,
    *,
    names: Optional[Sequence[str]] = None,
    jobs: Optional[int] = None,
    seed: Optional[int] = None,
    exact: bool = False,
    progress: Optional[Callable[[int, int], Any]] = None,
) -> Result:
    """Polychoric correlations of every pair of columns of `data`.

    data: a pandas DataFrame (names from its columns; NaN or pd.NA missing;
        ordered categoricals accepted) or a 2-D NumPy array of whole-number
        codes (NaN, in a float array, or masked values missing). The
        categories of a variable are its distinct values in ascending order.
    names: the variables' names (default: the DataFrame's columns, or V1, V2, ...).
    jobs: pairs estimated at once (default: the processors this process may
        use, by its affinity mask and any cgroup CPU quota).
    seed: independent random streams for every pair and chain, derived from
        the seed; without it the fixed streams of the command line.
    exact: decide every step from the exact likelihood (slower; same result).
    progress: called with (pairs done, all pairs) as pairs finish.

    Raises ValueError with the command line's message for unusable data.
    Ctrl-C stops the run at the chains' next progress point (KeyboardInterrupt).
    """
    # The names first: the columns are read by them.
    if names is not None:
        names = list(names)
        if np.ndim(data) == 2 and len(names) != np.shape(data)[1]:
            raise ValueError("there are not as many names as columns")
    names, cols = _columns(data, names)
    if len(names) != len(cols):
        raise ValueError("there are not as many names as columns")
    jobs = jobs if jobs is not None else _polychoric.usable_cpus()
    out = _polychoric.analyse(list(map(str, names)), cols, int(_MISSING), int(jobs), seed, bool(exact), progress)
    names = out["names"]
    mean, median, smoothed = out["mean"], out["median"], out["smoothed"]
    pairs, draws = out["pairs"], out["draws"]
    if _pd is not None:
        mean = _pd.DataFrame(mean, index=names, columns=names)
        median = _pd.DataFrame(median, index=names, columns=names)
        if smoothed is not None:
            smoothed = _pd.DataFrame(smoothed, index=names, columns=names)
        pairs = _pd.DataFrame(pairs)
        draws = _pd.DataFrame(draws)
    return Result(names, mean, median, pairs, out["thresholds"], draws, smoothed, out["warnings"])
