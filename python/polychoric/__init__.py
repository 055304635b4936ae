"""Bayesian polychoric correlations for every pair of ordinal variables.

The same engine as the polychoric command line, in process: for each pair the
thresholds are fixed at the margins, a random-walk Metropolis sampler is tuned
and run as four chains of 3,000 draws, and the posterior is summarised.
Missing values are handled by pairwise deletion.
"""
from __future__ import annotations

import math
import os
import sys
import warnings
from dataclasses import dataclass, field
from typing import Any, Callable, Optional, Sequence, Union

import numpy as np

from . import _polychoric

__all__ = ["estimate", "Result", "PolychoricWarning", "__version__"]

__version__ = "0.1.0"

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
    draws: with draws=True, every pooled draw: .chain, .iteration, .draw and
        one column per pair named "x:y" (a DataFrame, or a dict of arrays);
        else None.
    smoothed: the smoothed matrix of means when it is not positive definite.
    warnings: convergence warnings and unused end categories.
    n: the matrix of pairwise cases (a variable's own cases on the diagonal).
    sd: the matrix of posterior standard deviations (0 on the diagonal).
    n_obs: the number of cases (rows of the data).
    labels: the value labels of ordered categoricals, by name: {code: label}.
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
    labels: dict = field(default_factory=dict)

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


def _held(values: Any) -> dict:
    """A column as the engine takes it, unchecked: the engine reads it by a
    data file's rules (numbers with their mask, the text of text columns, the
    codes and labels of categoricals) and says what is wrong."""
    if _pd is not None and isinstance(values, _pd.Series):
        dtype = values.dtype
        if isinstance(dtype, _pd.CategoricalDtype):
            if not dtype.ordered:
                return {"kind": "other", "what": "is an unordered categorical; ordinal variables need an order "
                        "(pd.Categorical(column, categories=[...in order...], ordered=True))"}
            codes = values.cat.codes.to_numpy()
            return {"kind": "numbers", "values": codes + 1.0, "mask": codes < 0,
                    "labels": [(k + 1.0, str(c)) for k, c in enumerate(dtype.categories)]}
        if _pd.api.types.is_bool_dtype(dtype):
            mask = values.isna().to_numpy()
            return {"kind": "logical", "values": values.astype(object).where(~mask, False).astype(float).to_numpy(),
                    "mask": mask}
        if _pd.api.types.is_numeric_dtype(dtype) and not _pd.api.types.is_complex_dtype(dtype):
            return {"kind": "numbers", "values": values.to_numpy(dtype=float, na_value=np.nan), "mask": None}
        return _held(values.to_numpy(dtype=object)) if dtype == object or _pd.api.types.is_string_dtype(dtype) \
            else {"kind": "other", "what": _holds(dtype)}
    a = np.asarray(values)
    mask = np.ma.getmaskarray(values) if np.ma.isMaskedArray(values) else None
    if a.dtype.kind == "b":
        return {"kind": "logical", "values": a.astype(float), "mask": mask}
    if a.dtype.kind in "iuf":
        return {"kind": "numbers", "values": a.astype(float), "mask": mask}
    if a.dtype.kind in "US":
        return {"kind": "text", "values": [str(v) for v in a], "mask": mask}
    if a.dtype.kind != "O":
        return {"kind": "other", "what": _holds(a.dtype)}
    # Objects: None, NaN and pd.NA are missing; the rest text as written, or numbers.
    absent = np.array([v is None or v is _NA or (isinstance(v, float) and math.isnan(v)) for v in a], dtype=bool)
    if mask is not None:
        absent |= mask
    present = [v for v, m in zip(a, absent) if not m]
    if all(isinstance(v, (bool, np.bool_)) for v in present):
        return {"kind": "logical", "values": [0.0 if m else float(v) for v, m in zip(a, absent)], "mask": absent}
    if all(isinstance(v, (int, float, np.integer, np.floating)) and not isinstance(v, (bool, np.bool_)) for v in present):
        return {"kind": "numbers", "values": [math.nan if m else float(v) for v, m in zip(a, absent)], "mask": absent}
    odd = next((v for v in present if not isinstance(v, (str, int, float, bool, np.integer, np.floating, np.bool_))), None)
    if odd is not None:
        return {"kind": "other", "what": f"holds {type(odd).__name__} values, not codes"}
    return {"kind": "text", "values": ["" if m else str(v) for v, m in zip(a, absent)], "mask": absent}


_NA = _pd.NA if _pd is not None else object()


def _holds(dtype: Any) -> str:
    kind = getattr(dtype, "kind", "")
    if kind in "mM" or "datetime" in str(dtype) or "period" in str(dtype):
        return f"holds dates or times ({dtype}), not codes"
    if kind == "c":
        return f"holds complex numbers ({dtype}), not codes"
    return f"holds {dtype} values, not codes"


def _columns(data: Any, names: Optional[Sequence[str]]):
    """The names and the columns of data, as they are."""
    if _pd is not None and isinstance(data, _pd.DataFrame):
        if names is None:
            names = [str(c) for c in data.columns]
        return list(names), [_held(data.iloc[:, j]) for j in range(data.shape[1])]
    a = data if np.ma.isMaskedArray(data) else np.asarray(data)
    if a.ndim != 2:
        raise ValueError("data must be two-dimensional: one row per case, one column per variable")
    if names is None:
        names = [f"V{j + 1}" for j in range(a.shape[1])]
    return list(names), [_held(a[:, j]) for j in range(a.shape[1])]


class PolychoricWarning(UserWarning):
    """A note on how the data were read, or a warning of the estimation
    (also in Result.warnings). Silenced as any warning:
    warnings.simplefilter("ignore", polychoric.PolychoricWarning)."""


def _as_list(v: Any) -> list:
    if v is None:
        return []
    return [v] if isinstance(v, (str, bytes)) or not hasattr(v, "__iter__") else list(v)


def _int_argument(value: Any, name: str) -> int:
    """An int, as jobs, seed and missing codes are (their ranges are the engine's to check)."""
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, (int, np.integer)):
        raise TypeError(f"{name} must be an int, not {type(value).__name__}")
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
            print(f"\rpolychoric: {done} of {total} pair{'s' if total != 1 else ''}", end="", file=sys.stderr, flush=True)

    def finish() -> None:
        if tqdm is not None and state["bar"] is not None:
            state["bar"].close()
        elif state["bar"]:
            print(file=sys.stderr, flush=True)

    return show, finish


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
    missing: Union[None, int, Sequence[int]] = None,
    draws: Union[bool, str, "os.PathLike[str]"] = False,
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
        Only the variables chosen are read: a text column left out may hold anything.
    missing: codes that mean a missing answer (an int or a list), as --missing.

    The columns are read as the command line reads a data file's: whole
    numbers (also as text, "3"), TRUE/FALSE as 1 and 0, NaN, None, pd.NA and
    the text "", NA and . missing; anything else is refused with a message
    naming the column and the row. What the command line notes (a code that
    stands apart, like -99; many distinct codes; codes written as text) is
    in Result.warnings and raised as a PolychoricWarning.
    draws: True keeps every posterior draw in .draws; a file name (str or
        path) writes them there as the command line's --draws does, each
        pair's as soon as it is finished; False (the default) frees each
        pair's draws as the pair ends, so that memory does not grow with the pairs.

    Raises ValueError with the command line's message for unusable data, and
    for a value that is neither a whole number nor missing (naming its column
    and row); TypeError or ValueError for jobs and seed, in the command line's
    words for --jobs and --seed.
    Ctrl-C stops the run at the chains' next progress point (KeyboardInterrupt).
    """
    if names is not None:
        names = list(names)
        if np.ndim(data) == 2 and len(names) != np.shape(data)[1]:
            raise ValueError("there are not as many names as columns")
    names, cols = _columns(data, names)
    if len(names) != len(cols):
        raise ValueError("there are not as many names as columns")
    jobs = _int_argument(jobs if jobs is not None else _polychoric.usable_cpus(), "jobs")
    if seed is not None:
        seed = _int_argument(seed, "seed")
    codes = [float(_int_argument(c, "missing")) for c in _as_list(missing)]
    if not (progress is None or isinstance(progress, (bool, np.bool_)) or callable(progress)):
        raise TypeError(f"progress must be True, False, None or a callable, not {type(progress).__name__}")
    if isinstance(draws, (str, os.PathLike)):
        keep, draws_file = False, os.fspath(draws)
        if not draws_file:
            raise ValueError("draws must be True, False or the name of a file to write them to")
    elif isinstance(draws, (bool, np.bool_)):
        keep, draws_file = bool(draws), ""
    else:
        raise TypeError("draws must be True, False or the name of a file to write them to")
    show, finish = _progress_line(progress)
    try:
        out = _polychoric.analyse(list(map(str, names)), cols, codes, [str(c) for c in _as_list(columns)],
                                  [str(d) for d in _as_list(drop)], float(jobs),
                                  None if seed is None else float(seed), bool(exact), show,
                                  keep, draws_file)
    finally:
        finish()
    for w in out["warnings"]:
        warnings.warn(w, PolychoricWarning, stacklevel=2)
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
        if draws is not None:
            draws = _pd.DataFrame(draws)
        n = _pd.DataFrame(n, index=names, columns=names)
        sd = _pd.DataFrame(sd, index=names, columns=names)
        width = max((len(t) for t in thresholds.values()), default=0)
        thresholds = _pd.DataFrame([list(t) + [np.nan] * (width - len(t)) for t in thresholds.values()],
                                   index=names, columns=range(1, width + 1), dtype=float)
    return Result(names, mean, median, pairs, thresholds, draws, smoothed, out["warnings"], n, sd, out["cases"],
                  out["labels"])
