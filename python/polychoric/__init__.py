"""Bayesian polychoric correlations for every pair of ordinal variables.

The same engine as the polychoric command line, in process: for each pair the
thresholds are fixed at the margins, a random-walk Metropolis sampler is tuned
and run as four chains of 3,000 draws, and the posterior is summarised.
Missing values are handled by pairwise deletion.
"""
from __future__ import annotations

import math
import sys
from dataclasses import dataclass, field
from typing import Any, Callable, Optional, Sequence, Union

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
        adaptive_chains, proposal_sd, acceptance_0 .. acceptance_3, warning,
        warnings (the pair's warnings, joined by "; "), mcse_ci95_lower and
        mcse_ci95_upper.
    thresholds: each variable's thresholds in order, a row per variable (a
        DataFrame with columns 1, 2, ..., NaN past a variable's last; without
        pandas a dict of lists by name).
    draws: every pooled draw: .chain, .iteration, .draw and one column per
        pair named "x:y" (a DataFrame, or a dict of arrays).
    smoothed: the smoothed matrix of means when it is not positive definite.
    warnings: convergence warnings and unused end categories.
    n: the matrix of pairwise cases (a variable's own cases on the diagonal).
    sd: the matrix of posterior standard deviations (0 on the diagonal).
    n_obs: the number of cases (rows of the data).
    """

    names: list
    mean: Any
    median: Any
    pairs: Any
    thresholds: Any
    draws: Any
    smoothed: Any = None
    warnings: list = field(default_factory=list)
    n: Any = None
    sd: Any = None
    n_obs: int = 0

    def _headline(self) -> str:
        pairs = len(self.pairs)
        return (f"polychoric.Result: {len(self.names)} variables, {pairs} pair{'s' if pairs != 1 else ''}, "
                f"{self.n_obs} cases, {len(self.warnings)} warning{'s' if len(self.warnings) != 1 else ''}")

    def __repr__(self) -> str:
        lines = [self._headline(),
                 "  .mean (posterior means), .median, .sd, .n, .thresholds; .pairs (a row per pair), .draws; .summary()"]
        lines += [f"  warning: {w}" for w in self.warnings[:3]]
        if len(self.warnings) > 3:
            lines.append(f"  ... and {len(self.warnings) - 3} more in .warnings")
        if self.smoothed is not None:
            lines.append("  the matrix of means is not positive definite: .smoothed holds a smoothed one")
        return "\n".join(lines)

    def _repr_html_(self) -> str:
        import html

        parts = [f"<p><b>{html.escape(self._headline())}</b></p>"]
        if self.warnings:
            parts.append("<ul>" + "".join(f"<li>{html.escape(w)}</li>" for w in self.warnings) + "</ul>")
        if _pd is not None and isinstance(self.mean, _pd.DataFrame):
            parts.append("<p>Posterior means (<code>.mean</code>):</p>" + self.mean.round(3).to_html())
        return "".join(parts)

    def summary(self, rows: Optional[int] = 10):
        """The pairs worth a look first: those with warnings (R-hat above 1.01,
        bulk ESS below 400, ...), then by the width of the 95% interval,
        widest first; `rows` of them (None: all)."""
        if _pd is None:
            raise ImportError("summary() needs pandas")
        p = self.pairs.copy()
        p["ci_width"] = p["ci95_upper"] - p["ci95_lower"]
        p["flagged"] = p["warning"].astype(bool)
        shown = [c for c in ["name_x", "name_y", "n", "mean", "sd", "ci95_lower", "ci95_upper", "rhat", "ess_bulk",
                             "warnings"] if c in p.columns]
        p = p.sort_values(["flagged", "ci_width"], ascending=[False, False], kind="stable")
        table = p[shown + ["ci_width"]].reset_index(drop=True)
        return table if rows is None else table.head(rows)


def _columns(data: Any, names: Optional[Sequence[str]]):
    if _pd is not None and isinstance(data, _pd.DataFrame):
        cols = []
        for j, name in enumerate(data.columns):
            s = data.iloc[:, j]
            if isinstance(s.dtype, _pd.CategoricalDtype):
                if not s.cat.ordered:
                    raise ValueError(f"variable {_label(name, j)} is an unordered categorical; "
                                     "ordinal variables need an order")
                codes = s.cat.codes.to_numpy().astype(np.int64)  # -1 for missing
                cols.append(np.where(codes < 0, _MISSING, codes + 1))
                continue
            cols.append(_whole(_floats(s, name, j), str(name), j))
        return [str(c) for c in data.columns] if names is None else list(names), cols
    a = np.ma.asarray(data)
    if a.ndim != 2:
        raise ValueError("data must be two-dimensional: one row per case, one column per variable")
    mask = np.ma.getmaskarray(a)
    values = np.asarray(a.filled(0) if np.ma.isMaskedArray(a) else a, dtype=float)
    values = np.where(mask, np.nan, values)
    if names is None:
        names = [f"V{j + 1}" for j in range(values.shape[1])]
    cols = [_whole(values[:, j], str(names[j]), j) for j in range(values.shape[1])]
    return list(names), cols


def _label(name: Any, index: int) -> str:
    """"q3 (3rd)": how every message names a variable (index from 0)."""
    return _polychoric.label(str(name), index)


def _choose(data: Any, names: Optional[Sequence[str]], columns, drop):
    """data and names cut to the variables columns= and drop= choose."""
    is_frame = _pd is not None and isinstance(data, _pd.DataFrame)
    if not is_frame:
        data = np.ma.asarray(data)
        if data.ndim != 2:
            raise ValueError("data must be two-dimensional: one row per case, one column per variable")
    width = data.shape[1]
    if names is None:
        names = [str(c) for c in data.columns] if is_frame else [f"V{j + 1}" for j in range(width)]
    if len(names) != width:
        raise ValueError("there are not as many names as columns")
    as_text = lambda v: [] if v is None else [str(x) for x in ([v] if isinstance(v, (str, int)) else v)]
    chosen = _polychoric.choose([str(n) for n in names], as_text(columns), as_text(drop))
    data = data.iloc[:, chosen] if is_frame else data[:, chosen]
    return data, [names[j] for j in chosen]


def _floats(s, name, position: int) -> np.ndarray:
    """A column's values as floats, NaN for missing (NaN, None, pd.NA, NaT);
    codes written as text ("3") are their numbers, as in a data file."""
    try:
        return s.to_numpy(dtype=float, na_value=np.nan)
    except (TypeError, ValueError):
        pass
    out = np.empty(len(s))
    for k, v in enumerate(s.to_numpy(dtype=object)):
        if v is None or v is _pd.NA or v is _pd.NaT or (isinstance(v, float) and math.isnan(v)):
            out[k] = np.nan
            continue
        if isinstance(v, (int, float, np.integer, np.floating)) and not isinstance(v, (bool, np.bool_)):
            out[k] = float(v)
            continue
        if isinstance(v, str):
            try:
                out[k] = float(v)
                continue
            except ValueError:
                pass
        hint = (" (word labels need an ordered categorical: "
                "pd.Categorical(column, categories=[...in order...], ordered=True))") if isinstance(v, str) else ""
        raise ValueError(f"variable {_label(name, position)}, row {s.index[k]!r}: {v!r} is neither "
                         f"a whole number nor a missing value (NaN, None or pd.NA){hint}")
    return out


def _whole_in_range(value: Any, name: str, low: int, high: int) -> int:
    """The command line's check of --jobs and --seed, in its words."""
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, (int, np.integer)):
        raise TypeError(f"{name} must be an int, not {type(value).__name__}")
    if not low <= value <= high:
        raise ValueError(f"{name}: Value {value} not in range {low} to {high}")
    return int(value)


def _progress_line(enabled: Any):
    """progress=None: on in a terminal or a notebook; True: tqdm if installed,
    else one line on stderr; a callable gets (done, total)."""
    if enabled is None:
        enabled = sys.stderr.isatty() or "ipykernel" in sys.modules
    if callable(enabled) or not enabled:
        return enabled or None, lambda: None
    try:
        from tqdm.auto import tqdm
    except ImportError:
        tqdm = None
    state = {"bar": None}

    def show(done: int, total: int) -> None:
        if tqdm is not None:
            if state["bar"] is None:
                state["bar"] = tqdm(total=total, unit="pair", desc="polychoric")
            state["bar"].update(done - state["bar"].n)
        else:
            state["bar"] = True
            print(f"\rpolychoric: {done} of {total} pairs", end="", file=sys.stderr, flush=True)

    def finish() -> None:
        if tqdm is not None and state["bar"] is not None:
            state["bar"].close()
        elif state["bar"]:
            print(file=sys.stderr, flush=True)

    return show, finish


def _whole(values: np.ndarray, name: str, index: int) -> np.ndarray:
    missing = np.isnan(values)
    present = values[~missing]
    # Every 32-bit value is a code, -2**31 too: missing values travel apart from the codes.
    if present.size and np.any(present != np.round(present)):
        bad = present[present != np.round(present)][0]
        raise ValueError(f"variable {_label(name, index)}: {bad!r} is neither a whole number nor a missing value")
    if present.size and (np.any(present < -(2**31)) or np.any(present > 2**31 - 1)):
        bad = present[(present < -(2**31)) | (present > 2**31 - 1)][0]
        raise ValueError(f"variable {_label(name, index)}: {bad!r} is outside the 32-bit range of codes")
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
    progress: Union[None, bool, Callable[[int, int], Any]] = None,
    columns: Optional[Sequence[Any]] = None,
    drop: Optional[Sequence[Any]] = None,
    thresholds: str = "fixed",
) -> Result:
    """Polychoric correlations of every pair of columns of `data`.

    data: a pandas DataFrame (names from its columns; NaN or pd.NA missing;
        ordered categoricals accepted) or a 2-D NumPy array of whole-number
        codes (NaN, in a float array, or masked values missing). The
        categories of a variable are its distinct values in ascending order.
    names: the variables' names (default: the DataFrame's columns, or V1, V2, ...).
    jobs: pairs estimated at once, an int from 1 to 4096 (default: the
        processors this process may use, by its affinity mask and any cgroup
        CPU quota).
    seed: an int from 0 to 4294967295: independent random streams for every
        pair and chain, derived from it; without it the fixed streams of the
        command line.
    exact: decide every step from the exact likelihood (slower; same result).
    progress: True shows the pairs done (tqdm when installed, else a line on
        stderr), False nothing; None (the default) shows it in a terminal or
        a notebook; a callable is called with (pairs done, all pairs).
    columns: the variables to analyse, in this order, by name or position
        from 1 (default: all), as the command line's --columns.
    drop: variables to leave out, by name or position from 1, as --drop.
    thresholds: "fixed" holds each variable's thresholds at its margin's
        values (the default); "joint" samples them with rho in each pair, as
        the command line's --thresholds joint, and the pairs then also carry
        thresholds, joint_mle, joint_mle_se, joint_mle_at_boundary, each
        threshold's posterior mean and sd (thresholds_x_mean and the like,
        the values joined by spaces, NA for a category merged away) and
        merged_x, merged_y.

    Raises ValueError with the command line's message for unusable data, and
    for a value that is neither a whole number nor missing (naming its column
    and row); TypeError or ValueError for jobs and seed, in the command line's
    words for --jobs and --seed.
    Ctrl-C stops the run at the chains' next progress point (KeyboardInterrupt).
    """
    # The names first: the columns are read by them.
    if names is not None:
        names = list(names)
        if np.ndim(data) == 2 and len(names) != np.shape(data)[1]:
            raise ValueError("there are not as many names as columns")
    if columns is not None or drop is not None:
        data, names = _choose(data, names, columns, drop)
    names, cols = _columns(data, names)
    if len(names) != len(cols):
        raise ValueError("there are not as many names as columns")
    jobs = _whole_in_range(jobs if jobs is not None else _polychoric.usable_cpus(), "jobs", 1, 4096)
    if seed is not None:
        seed = _whole_in_range(seed, "seed", 0, 4294967295)
    if thresholds not in ("fixed", "joint"):
        raise ValueError("thresholds: " + repr(thresholds) + ' is neither "fixed" nor "joint"')
    show, finish = _progress_line(progress)
    try:
        out = _polychoric.analyse(list(map(str, names)), cols, int(_MISSING), jobs, seed, bool(exact), show, thresholds == "joint")
    finally:
        finish()
    names = out["names"]
    mean, median, smoothed = out["mean"], out["median"], out["smoothed"]
    pairs, draws = out["pairs"], out["draws"]
    n, sd, thresholds = out["n"], out["sd"], out["thresholds"]
    if _pd is not None:
        mean = _pd.DataFrame(mean, index=names, columns=names)
        median = _pd.DataFrame(median, index=names, columns=names)
        if smoothed is not None:
            smoothed = _pd.DataFrame(smoothed, index=names, columns=names)
        pairs = _pd.DataFrame(pairs)
        draws = _pd.DataFrame(draws)
        n = _pd.DataFrame(n, index=names, columns=names)
        sd = _pd.DataFrame(sd, index=names, columns=names)
        width = max((len(t) for t in thresholds.values()), default=0)
        thresholds = _pd.DataFrame([list(t) + [np.nan] * (width - len(t)) for t in thresholds.values()],
                                   index=names, columns=range(1, width + 1), dtype=float)
    return Result(names, mean, median, pairs, thresholds, draws, smoothed, out["warnings"], n, sd, out["cases"])
