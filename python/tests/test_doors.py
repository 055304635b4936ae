"""One rule for every door: a DataFrame given to estimate() and the same data
given to the command line as a CSV file give the same matrix to the last bit
and the same notes."""
import datetime
import os
import re
import shutil
import subprocess
import warnings

import numpy as np
import pandas as pd
import pytest

import polychoric

CLI = os.environ.get("POLYCHORIC_CLI", "polychoric")


def items(n=200, seed=7):
    rng = np.random.default_rng(seed)
    f = rng.standard_normal(n)
    return pd.DataFrame({f"q{j + 1}": np.digitize(0.7 * f + 0.7 * rng.standard_normal(n), [-0.8, 0, 0.8]) + 1
                         for j in range(4)})


def cli_on_csv(text, tmp_path, *args):
    """The command line's matrix of means and its notes (without the file's name)."""
    if shutil.which(CLI) is None:
        pytest.skip(f"the command line {CLI} is not installed")
    csv, matrix = tmp_path / "data.csv", tmp_path / "m.csv"
    csv.write_text(text)
    done = subprocess.run([CLI, "--matrix", str(matrix), *args, str(csv), str(tmp_path / "r.txt")],
                          capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    notes = list(dict.fromkeys(line.split(f"{csv}: ", 1)[1] for line in done.stderr.splitlines()
                               if line.startswith("polychoric: note: ")))
    return pd.read_csv(matrix, index_col=0, float_precision="round_trip").to_numpy(), notes


def reading_notes(ws):
    """Python's notes on how the data were read, spelled as the command line's options."""
    ws = [w for w in ws if re.search("stands apart|distinct codes|mixes TRUE", w)]
    ws = [re.sub(r"missing=\[(-?\d+)\]", r"--missing \1", w) for w in ws]
    return [re.sub(r"drop=\['([^']*)'\]", r"--drop \1", w) for w in ws]


def with_99():
    df = items().astype(float)
    df.loc[[2, 49, 89], "q2"] = -99
    return df


CASES = [
    # what, the data frame, the CSV the command line reads, estimate()'s arguments, the command line's
    ("undeclared -99: the stand-apart note", with_99(), None, {}, []),
    ("missing=-99 as --missing -99", with_99(), None, {"missing": -99}, ["--missing", "-99"]),
    ("a text column left out", items().assign(note=["fine", "a, b", "2024-03-01", "x"] * 50), None,
     {"drop": ["note"]}, ["--drop", "note"]),
    ("a logical column", items().assign(q4=items()["q4"] > 2), None, {}, []),
    ("'.' and '' in text columns, as read from a file", items().astype(str).assign(q1=lambda d: d.q1.where(d.index % 7 != 3, ".")),
     None, {}, []),
    ("a datetime column left out", items().assign(day=pd.Timestamp("2024-03-01")), items().to_csv(index=False),
     {"drop": "day"}, []),
]


@pytest.mark.parametrize("what, df, csv, arguments, options", CASES, ids=[c[0] for c in CASES])
def test_the_same_data_through_every_door(what, df, csv, arguments, options, tmp_path):
    mean, notes = cli_on_csv(csv if csv is not None else df.to_csv(index=False, float_format="%.0f"), tmp_path, *options)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", polychoric.PolychoricWarning)
        r = polychoric.estimate(df, jobs=2, **arguments)
    assert np.array_equal(r.mean.to_numpy(), mean)
    assert reading_notes(r.warnings) == notes


def test_notes_are_warnings_and_wrong_input_is_named():
    with pytest.warns(polychoric.PolychoricWarning, match=re.escape(
            "code -99 stands apart from the other codes of variable q2 (2nd) (3 cases); "
            "if it means a missing answer, missing=[-99] says so")):
        polychoric.estimate(with_99(), jobs=1)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        polychoric.estimate(with_99(), jobs=1, missing=[-99])  # nothing to note
    df = items()
    for bad, message in [
        (df[["q1"]], "there is only one variable ('q1'); a correlation needs two or more"),
        (df.assign(day=pd.Timestamp("2024-03-01")), "variable day (5th) holds dates or times (datetime64[ns]), not codes"),
        (df.assign(t=[datetime.time(1)] * 200), "variable t (5th) holds time values, not codes"),
        (df.assign(z=1 + 2j), "variable z (5th) holds complex numbers (complex128), not codes (drop=['z'] leaves it out)"),
        (df.assign(s=["+"] * 200), "row 1: variable s (5th): '+' is neither a whole number nor a missing value"),
    ]:
        with pytest.raises(ValueError, match=re.escape(message)):
            polychoric.estimate(bad, jobs=1)
    with pytest.raises(ValueError, match=re.escape("missing: 2147483648 is not a code: codes are whole numbers from")):
        polychoric.estimate(df, missing=[-99, 2**31])
    with pytest.raises(TypeError, match="missing must be an int, not float"):
        polychoric.estimate(df, missing=1.5)
    with pytest.raises(TypeError, match="progress must be True, False, None or a callable, not int"):
        polychoric.estimate(df, progress=5)
    assert re.fullmatch(r"\d+\.\d+\.\d+", polychoric.__version__)


def test_categorical_labels_are_carried():
    df = items().apply(lambda s: pd.Categorical.from_codes(s - 1, ["never", "rarely", "often", "always"], ordered=True))
    r = polychoric.estimate(df, jobs=1)
    assert r.labels["q1"] == {1: "never", 2: "rarely", 3: "often", 4: "always"}
    assert np.array_equal(r.mean.to_numpy(), polychoric.estimate(items(), jobs=1).mean.to_numpy())
