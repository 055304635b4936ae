"""The module against the command line on the same data (POLYCHORIC_CLI)."""
import json
import os
import shutil
import subprocess
import threading

import numpy as np
import pandas as pd
import pytest

import polychoric

CLI = os.environ.get("POLYCHORIC_CLI", "polychoric")


def questionnaire(n=300, items=4, missing=0.0, seed=1):
    rng = np.random.default_rng(seed)
    f = rng.standard_normal(n)
    data = {}
    for j in range(items):
        z = 0.6 * f + 0.8 * rng.standard_normal(n)
        codes = np.digitize(z, [-1.0, -0.2, 0.5, 1.2]).astype(float)  # 0..4, as people code them
        codes[rng.random(n) < missing] = np.nan
        data[f"item{j + 1}"] = codes
    return pd.DataFrame(data)


def cli_json(df, tmp_path, *args):
    if shutil.which(CLI) is None:
        pytest.skip(f"the command line {CLI} is not installed")
    csv = tmp_path / "data.csv"
    df.to_csv(csv, index=False, na_rep="NA", float_format="%.0f")
    out = tmp_path / "r.json"
    done = subprocess.run([CLI, "--quiet", "--json", str(out), *args, str(csv), str(tmp_path / "r.txt")],
                          capture_output=True, text=True)
    return done, (json.loads(out.read_text()) if done.returncode == 0 else None)


def test_means_equal_the_command_line_to_the_last_bit(tmp_path):
    df = questionnaire()
    r = polychoric.estimate(df, jobs=2)
    _, j = cli_json(df, tmp_path)
    assert list(r.mean.columns) == j["matrix_names"]
    assert np.array_equal(r.mean.to_numpy(), np.array(j["matrix_of_means"]))
    assert np.array_equal(r.median.to_numpy(), np.array(j["matrix_of_medians"]))
    assert [p["mle"] for p in j["pairs"]] == list(r.pairs["mle"])


def test_missing_values_as_the_command_line_handles_them(tmp_path):
    df = questionnaire(missing=0.08, seed=2)
    r = polychoric.estimate(df, jobs=2, seed=11)
    _, j = cli_json(df, tmp_path, "--seed", "11")
    assert np.array_equal(r.mean.to_numpy(), np.array(j["matrix_of_means"]))
    assert list(r.pairs["n"]) == [p["n"] for p in j["pairs"]]
    # A masked NumPy array gives the same.
    values = df.to_numpy()
    masked = np.ma.masked_invalid(values)
    m = polychoric.estimate(masked, names=list(df.columns), jobs=1, seed=11)
    assert np.array_equal(m.mean.to_numpy(), r.mean.to_numpy())


def test_columns_and_drop_choose_as_the_command_line_does(tmp_path):
    df = questionnaire(items=5, seed=3)
    df.insert(0, "gender", ["f", "m"] * 150)  # text: left out, so never read
    # Positions count df's columns: 3 is item2.
    r = polychoric.estimate(df, columns=["item4", 3, "item1", "gender"], drop=["gender"], jobs=2)
    _, j = cli_json(df.drop(columns="gender"), tmp_path, "--columns", "item4,2,item1")
    assert list(r.mean.columns) == ["item4", "item2", "item1"] == j["matrix_names"]
    assert np.array_equal(r.mean.to_numpy(), np.array(j["matrix_of_means"]))
    a = polychoric.estimate(df.drop(columns="gender").to_numpy(), drop=[2, 3, 5], jobs=1)
    assert a.names == ["V1", "V4"]
    with pytest.raises(ValueError, match="columns: there is no variable 9; there are 6"):
        polychoric.estimate(df, columns=[9])


def test_draws_give_the_pairs_means():
    r = polychoric.estimate(questionnaire(items=3), jobs=3, draws=True)
    assert list(r.draws.columns[:3]) == [".chain", ".iteration", ".draw"]
    assert len(r.draws) == 12000
    for k, p in r.pairs.iterrows():
        column = np.sort(r.draws[f"{p['name_x']}:{p['name_y']}"].to_numpy())
        total = 0.0
        for x in column:  # in ascending order, as the report sums
            total += x
        assert total / 12000.0 == p["mean"]


def test_no_draws_unless_asked_and_a_file_gets_the_command_lines_draws(tmp_path):
    df = questionnaire(items=3)
    r = polychoric.estimate(df, jobs=2)
    assert r.draws is None
    for bad, error in [("", ValueError), (1, TypeError), (None, TypeError)]:
        with pytest.raises(error, match="draws must be True, False or the name of a file"):
            polychoric.estimate(df, draws=bad)
    w = polychoric.estimate(df, jobs=2, draws=tmp_path / "d.csv")
    assert w.draws is None
    assert np.array_equal(w.mean.to_numpy(), r.mean.to_numpy())
    kept = polychoric.estimate(df, jobs=1, draws=True).draws
    written = pd.read_csv(tmp_path / "d.csv", float_precision="round_trip")
    assert list(written.columns) == list(kept.columns)
    assert np.array_equal(written.to_numpy(), kept.to_numpy())
    if shutil.which(CLI) is None:
        pytest.skip(f"the command line {CLI} is not installed")
    df.to_csv(tmp_path / "d_in.csv", index=False, float_format="%.0f")
    subprocess.run([CLI, "--quiet", "--draws", str(tmp_path / "cli.csv"), str(tmp_path / "d_in.csv"),
                    str(tmp_path / "r.txt")], check=True)
    assert (tmp_path / "cli.csv").read_bytes() == (tmp_path / "d.csv").read_bytes()


def test_ordered_categoricals_and_unusable_data(tmp_path):
    df = questionnaire(items=2)
    labels = ["never", "rarely", "sometimes", "often", "always"]
    cat = df.apply(lambda s: pd.Categorical.from_codes(s.astype(int), categories=labels, ordered=True))
    assert np.array_equal(polychoric.estimate(cat, jobs=1).mean.to_numpy(), polychoric.estimate(df, jobs=1).mean.to_numpy())
    bad = pd.DataFrame({"a": [1, 2, 1, 2], "b": [3, 3, 3, 3]})
    done, _ = cli_json(bad, tmp_path)
    message = done.stderr.strip().removeprefix(f"polychoric: {tmp_path / 'data.csv'}: ")  # without the data file's name
    with pytest.raises(ValueError) as e:
        polychoric.estimate(bad)
    assert str(e.value) == message
    with pytest.raises(ValueError, match=r"^row 2: variable V1 \(1st\): 2.5 is neither a whole number"):
        polychoric.estimate(np.array([[1.0, 2.0], [2.5, 1.0]]))
    unordered = pd.DataFrame({"a": [1, 2], "b": pd.Categorical(["x", "y"])})
    with pytest.raises(ValueError, match=r"^variable b \(2nd\) is an unordered categorical"):
        polychoric.estimate(unordered)


def test_an_interrupt_at_a_progress_point_stops_cleanly():
    df = questionnaire(items=5)
    calls = []

    def progress(done, total):
        calls.append((done, total))
        raise KeyboardInterrupt

    with pytest.raises(KeyboardInterrupt):
        polychoric.estimate(df, jobs=1, progress=progress)
    assert calls and calls[0][1] == 10
    # Nothing is left behind: the next run is complete and correct.
    again = polychoric.estimate(df.iloc[:, :2], jobs=1)
    assert again.mean.shape == (2, 2)


def test_two_threads_at_once_each_get_their_own_result():
    a, b = questionnaire(seed=3), questionnaire(seed=4)
    alone = [polychoric.estimate(a, jobs=2).mean, polychoric.estimate(b, jobs=2).mean]
    results = [None, None]

    def run(k, df):
        results[k] = polychoric.estimate(df, jobs=2).mean

    threads = [threading.Thread(target=run, args=(0, a)), threading.Thread(target=run, args=(1, b))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results[0].equals(alone[0]) and results[1].equals(alone[1])


def test_bad_values_are_named_by_column_and_row():
    words = pd.DataFrame({"a": [1, 2, 1, 2], "b": ["agree", "disagree", "agree", "agree"]})
    with pytest.raises(ValueError) as e:
        polychoric.estimate(words, jobs=1)
    assert str(e.value).startswith("row 1: variable b (2nd): 'agree' is neither a whole number nor a missing value")
    assert "ordered categorical" in str(e.value)
    # codes as text with pd.NA, in a string column and an object column, are the codes with missing values
    df = questionnaire(n=200, items=2, missing=0.1, seed=5)
    as_text = df.apply(lambda s: s.map(lambda v: pd.NA if np.isnan(v) else str(int(v))).astype("string"))
    as_object = df.astype(object).where(df.notna(), None)
    expected = polychoric.estimate(df, jobs=1).mean
    with pytest.warns(polychoric.PolychoricWarning, match=r"variable item1 \(1st\) holds its codes as text"):
        assert polychoric.estimate(as_text, jobs=1).mean.equals(expected)
    assert polychoric.estimate(as_object, jobs=1).mean.equals(expected)


@pytest.mark.parametrize("arguments, error, message", [
    ({"jobs": 0}, ValueError, "jobs: Value 0 not in range 1 to 4096"),
    ({"jobs": 4097}, ValueError, "jobs: Value 4097 not in range 1 to 4096"),
    ({"jobs": "4"}, TypeError, "jobs must be an int, not str"),
    ({"jobs": 2.0}, TypeError, "jobs must be an int, not float"),
    ({"jobs": True}, TypeError, "jobs must be an int, not bool"),
    ({"seed": -1}, ValueError, "seed: Value -1 not in range 0 to 4294967295"),
    ({"seed": 2**32}, ValueError, "seed: Value 4294967296 not in range 0 to 4294967295"),
    ({"seed": "7"}, TypeError, "seed must be an int, not str"),
])
def test_jobs_and_seed_are_checked_in_the_command_lines_words(arguments, error, message):
    with pytest.raises(error) as e:
        polychoric.estimate(questionnaire(n=50, items=2), **arguments)
    assert str(e.value) == message


def test_the_result_has_matrices_of_cases_and_sd_and_a_short_repr(capsys):
    df = questionnaire(n=300, items=4, missing=0.1, seed=6)
    r = polychoric.estimate(df, jobs=2, progress=False, draws=True)
    present = df.notna().to_numpy().astype(int)
    assert np.array_equal(r.n.to_numpy(), present.T @ present)  # pairwise complete cases, counted by NumPy
    assert list(r.n.index) == list(df.columns)
    assert r.sd.loc["item1", "item3"] == pytest.approx(np.std(r.draws["item1:item3"], ddof=1), rel=1e-12)
    assert np.array_equal(np.diag(r.sd.to_numpy()), np.zeros(4))
    # thresholds: the normal quantiles of each variable's cumulative proportions (Python's own NormalDist)
    from statistics import NormalDist
    v = df["item2"].dropna()
    cumulative = np.cumsum(v.value_counts().sort_index().to_numpy())[:-1] / len(v)
    assert r.thresholds.loc["item2"].to_numpy() == pytest.approx([NormalDist().inv_cdf(p) for p in cumulative], abs=1e-12)
    assert list(r.thresholds.columns) == [1, 2, 3, 4]
    assert r.n_obs == 300
    text = repr(r)
    assert text.startswith("polychoric.Result: 4 variables, 6 pairs, 300 cases") and len(text) < 400
    assert "<table" in r._repr_html_()
    s = r.summary(rows=3)
    assert len(s) == 3
    widths = (r.pairs["ci95_upper"] - r.pairs["ci95_lower"]).sort_values(ascending=False).to_numpy()
    assert s["ci_width"].to_numpy() == pytest.approx(widths[:3], abs=0)
    # progress=True without tqdm: one line on stderr
    polychoric.estimate(df.iloc[:, :3], jobs=1, progress=True)
    err = capsys.readouterr().err
    assert "polychoric: 3 of 3 pairs" in err or "3/3" in err


def test_pair_columns_are_the_command_lines_csv_columns_and_json_fields(tmp_path):
    df = questionnaire(items=3)
    r = polychoric.estimate(df, jobs=2)
    csv = tmp_path / "data.csv"
    df.to_csv(csv, index=False, float_format="%.0f")
    subprocess.run([CLI, "--quiet", "--json", str(tmp_path / "r.json"), "--csv", str(tmp_path / "r.csv"), str(csv),
                    str(tmp_path / "r.txt")], check=True)
    header = (tmp_path / "r.csv").read_text().splitlines()[0].split(",")
    assert list(r.pairs.columns) == header
    # The CSV's columns are the JSON's fields, a list of numbers as one column per element.
    fields = json.loads((tmp_path / "r.json").read_text())["pairs"][0]
    collapsed = []
    for column in header:
        name = next((k for k, v in fields.items() if isinstance(v, list) and v and not isinstance(v[0], str)
                     and column.startswith(k + "_")), column)
        if not collapsed or collapsed[-1] != name:
            collapsed.append(name)
    assert collapsed == list(fields)
    # The same values, the per-pair warnings among them.
    table = pd.read_csv(tmp_path / "r.csv", keep_default_na=False, na_values=["NA"], float_precision="round_trip")
    for column in header:
        if column in ("warning", "mle_at_boundary"):
            assert list(r.pairs[column]) == list(table[column].astype(bool)), column
        elif column in ("name_x", "name_y", "warnings"):
            assert list(r.pairs[column]) == list(table[column].astype(str)), column
        else:
            assert np.array_equal(r.pairs[column].to_numpy(dtype=float), table[column].to_numpy(dtype=float),
                                  equal_nan=True), column


def test_every_32_bit_value_is_a_code_as_on_the_command_line(tmp_path):
    df = questionnaire(items=3, missing=0.05, seed=5)
    low = df.copy()
    low["item1"] = low["item1"].where(low["item1"] != 0, -(2**31))  # the lowest category becomes -2**31
    r = polychoric.estimate(low, jobs=2)
    _, j = cli_json(low, tmp_path)
    assert np.array_equal(r.mean.to_numpy(), np.array(j["matrix_of_means"]))
    assert np.array_equal(r.mean.to_numpy(), polychoric.estimate(df, jobs=2).mean.to_numpy())
    with pytest.raises(ValueError, match="outside the 32-bit range"):
        polychoric.estimate(np.array([[1.0, 2.0], [-(2.0**31) - 1, 1.0], [2.0, 2.0]]))


def test_names_are_checked_first_and_must_stay_apart():
    values = np.array([[1, 2, 1], [2, 1, 2], [1, 1, 2], [2, 2, 1]])
    with pytest.raises(ValueError, match="not as many names as columns"):
        polychoric.estimate(values, names=["a", "b"])
    with pytest.raises(ValueError, match="two variables have the same name: 'a' \\(1st and 3rd\\)"):
        polychoric.estimate(values, names=["a", "b", "a"])
    four = np.array([[1, 2, 1, 2], [2, 1, 2, 1], [1, 1, 2, 2], [2, 2, 1, 1], [1, 2, 2, 1]])
    with pytest.raises(ValueError, match="would have the same label 'a:b:c'"):
        polychoric.estimate(four, names=["a:b", "c", "a", "b:c"])


def test_the_interpreter_exits_while_a_daemon_thread_estimates():
    # The interpreter ends the thread by a forced unwind when it takes the
    # lock back; caught and not passed on, it would abort the process.
    script = (
        "import threading, time, numpy as np, polychoric\n"
        "rng = np.random.default_rng(1)\n"
        "data = rng.integers(1, 6, size=(400, 12))\n"
        "threading.Thread(target=lambda: polychoric.estimate(data, jobs=1, exact=True), daemon=True).start()\n"
        "time.sleep(0.5)\n"
        "print('leaving')\n"
    )
    done = subprocess.run([os.sys.executable, "-c", script], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert "leaving" in done.stdout and "FATAL" not in done.stderr


def test_a_run_too_large_for_memory_is_refused_before_it_starts():
    wide = (np.arange(4)[:, None] + np.arange(10000)[None, :]) % 2 + 1  # 10,000 variables, 49,995,000 pairs
    with pytest.raises(MemoryError, match="the estimation of 49,995,000 pairs would need about"):
        polychoric.estimate(wide, jobs=2)


def test_default_jobs_are_the_processors_this_process_may_use():
    # A child bound to two processors (as taskset or a batch scheduler binds it).
    allowed = sorted(os.sched_getaffinity(0))
    code = ("import os, polychoric._polychoric as p; os.sched_setaffinity(0, {%s}); print(p.usable_cpus())"
            % ",".join(map(str, allowed[:2])))
    done = subprocess.run([os.sys.executable, "-c", code], capture_output=True, text=True,
                          env=dict(os.environ, PYTHONPATH=os.pathsep.join(os.sys.path)))
    assert done.returncode == 0, done.stderr
    assert int(done.stdout) == min(2, len(allowed))
