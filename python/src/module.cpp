// The compiled part of the Python module: columns in, results out, the
// global interpreter lock released while the chains run.
#include <pybind11/functional.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cxxabi.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <cmath>
#include <optional>
#include <variant>

#include "MCMCPolyChoric.h"
#include "estimation/Summary.h"
#include "input/InputFile.h"
#include "input/TableFile.h"
#include "output/OutputFile.h"
#include "output/PairFields.h"
#include "estimation/Memory.h"
#include "run/Columns.h"
#include "run/UsableCpus.h"

namespace py = pybind11;

namespace {

py::array_t<double> matrix(const polychoric::Matrix& m) {
    const auto n = static_cast<py::ssize_t>(m.size());
    py::array_t<double> a({n, n});
    auto v = a.mutable_unchecked<2>();
    for (py::ssize_t i = 0; i < n; ++i)
        for (py::ssize_t j = 0; j < n; ++j) v(i, j) = m[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)];
    return a;
}

py::object number(double v) { return std::isfinite(v) ? py::object(py::float_(v)) : py::object(py::none()); }

// The cases where a variable has a value.
std::size_t presentCases(const polychoric::CodeColumn& c) {
    std::size_t n = 0;
    for (std::size_t k = 0; k < c.size(); ++k) n += c.Missing(k) ? 0 : 1;
    return n;
}

// A symmetric matrix of one value per pair, diagonal(j) on the diagonal; `none`
// where no pair was estimated.
template <class T, class Diagonal, class OfPair>
py::array_t<T> pairMatrix(const polychoric::ColumnsResult& r, T none, Diagonal diagonal, OfPair ofPair) {
    const auto n = static_cast<py::ssize_t>(r.data.VarName.size());
    py::array_t<T> a({n, n});
    auto v = a.template mutable_unchecked<2>();
    for (py::ssize_t i = 0; i < n; ++i)
        for (py::ssize_t j = 0; j < n; ++j) v(i, j) = i == j ? diagonal(static_cast<std::size_t>(i)) : none;
    for (const auto& p : r.pairs) {
        const auto x = static_cast<py::ssize_t>(p.x), y = static_cast<py::ssize_t>(p.y);
        v(x, y) = v(y, x) = ofPair(p);
    }
    return a;
}

// A column as the Python side hands it over, unchecked: a dict with kind
// ("numbers", "logical", "text" or "other"), values (floats, or strs), mask
// (True where missing, or None), labels ((value, label) pairs) and what
// (for "other": what it holds, as the message says it).
polychoric::HeldColumn heldColumn(const py::dict& c) {
    using Kind = polychoric::HeldColumn::Kind;
    polychoric::HeldColumn h;
    const std::string kind = c["kind"].cast<std::string>();
    h.kind = kind == "text" ? Kind::Text : kind == "logical" ? Kind::Logical : kind == "other" ? Kind::Other : Kind::Numbers;
    if (h.kind == Kind::Other) {
        h.other = c["what"].cast<std::string>();
    } else if (h.kind == Kind::Text) {
        h.text = c["values"].cast<std::vector<std::string>>();
    } else {
        const auto a = c["values"].cast<py::array_t<double, py::array::c_style | py::array::forcecast>>();
        h.numbers.assign(a.data(), a.data() + a.size());
    }
    if (c.contains("mask") && !c["mask"].is_none()) {
        const auto m = c["mask"].cast<py::array_t<bool, py::array::c_style | py::array::forcecast>>();
        h.missing.assign(m.data(), m.data() + m.size());
    }
    if (c.contains("labels")) h.labels = c["labels"].cast<std::vector<std::pair<double, std::string>>>();
    return h;
}

// The arguments as the engine takes them, jobs and seed checked as the
// command line checks --jobs and --seed; the columns handed over as held.
polychoric::ColumnsInput columnsInput(const std::vector<std::string>& names, const py::list& columns,
                                      const std::vector<double>& missing, const std::vector<std::string>& choose,
                                      const std::vector<std::string>& drop, double jobs, std::optional<double> seed) {
    for (const std::string& e : {polychoric::RangeError(polychoric::kJobsRange, jobs),
                                 seed ? polychoric::RangeError(polychoric::kSeedRange, *seed) : std::string()})
        if (!e.empty()) throw py::value_error(e);
    polychoric::ColumnsInput input;
    input.names = names;
    for (const py::handle& c : columns) input.columns.push_back(heldColumn(c.cast<py::dict>()));
    input.missingCodes = missing;
    input.choose = choose;
    input.drop = drop;
    input.words.style = polychoric::OptionWords::Style::Python;
    return input;
}

// What went wrong in the run as Python's error: ValueError for the data and
// the options, OSError for an output, MemoryError; anything else as pybind11
// translates it.
[[noreturn]] void raiseAsPython(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const MyMCMC::Cancelled& e) {
        throw py::value_error(e.what());
    } catch (const std::invalid_argument& e) {
        throw py::value_error(e.what());
    } catch (const polychoric::DataFileError& e) {
        throw py::value_error(e.what());
    } catch (const polychoric::UnusableDataError& e) {
        throw py::value_error(e.what());
    } catch (const polychoric::OutputError& e) {
        PyErr_SetString(PyExc_OSError, e.what());
        throw py::error_already_set();
    } catch (const polychoric::InsufficientMemoryError& e) {
        PyErr_SetString(PyExc_MemoryError, e.what());
        throw py::error_already_set();
    }
}

// The run, the global interpreter lock released while the chains run; every
// 20 ms, with the lock held briefly, Ctrl-C is looked for and progress
// called (a callable that raises stops the run, and its error is raised).
polychoric::ColumnsResult run(const polychoric::ColumnsInput& input, polychoric::ColumnsOptions options,
                              const py::object& progress) {
    std::atomic<bool> stop{false};
    options.stop = &stop;
    polychoric::ColumnsResult r;
    std::exception_ptr failure;
    bool interrupted = false;
    std::optional<py::error_already_set> raised;  // by the progress callable
    {
        // Released by hand: on a forced unwind the lock must not be taken back.
        PyThreadState* const released = PyEval_SaveThread();
        std::int32_t shown = -1;
        const auto watch = [&](std::int32_t done, std::int32_t total) {
            py::gil_scoped_acquire acquire;
            if (PyErr_CheckSignals() != 0) {
                interrupted = true;
                stop = true;
                PyErr_Clear();
            }
            if (!progress.is_none() && done != shown && total > 0 && !raised) {
                shown = done;
                try {
                    progress(static_cast<int>(done), static_cast<int>(total));
                } catch (py::error_already_set& e) {
                    stop = true;
                    raised.emplace(std::move(e));
                }
            }
        };
        try {
            r = polychoric::AnalyseColumnsWatched(input, options, watch);
        } catch (abi::__forced_unwind&) {
            // The interpreter is ending this thread (it exits while a daemon
            // thread runs estimate()): the unwind must go on, without the
            // lock (taking it would end the thread once more), or the process aborts.
            throw;
        } catch (...) {
            failure = std::current_exception();
        }
        PyEval_RestoreThread(released);
    }
    if (raised) {
        raised->restore();
        throw py::error_already_set();
    }
    if (interrupted) {
        PyErr_SetNone(PyExc_KeyboardInterrupt);
        throw py::error_already_set();
    }
    if (failure) raiseAsPython(failure);
    return r;
}

// One dict per pair, under the flat columns of the pair fields (as the CSV).
py::list pairDicts(const polychoric::ColumnsResult& r) {
    const std::vector<polychoric::FlatColumn> fields =
        polychoric::FlatColumns(!r.pairs.empty() && r.pairs[0].estimate.joint.sampled);
    py::list pairs;
    for (const auto& p : r.pairs) {
        py::dict q;
        for (const polychoric::FlatColumn& c : fields) {
            const polychoric::FieldValue v = polychoric::FlatValue(c, {p.x, p.y, r.data, p.estimate});
            if (const double* x = std::get_if<double>(&v))
                q[py::str(c.name)] = number(*x);
            else if (const auto* i = std::get_if<std::int64_t>(&v))
                q[py::str(c.name)] = *i;
            else if (const bool* f = std::get_if<bool>(&v))
                q[py::str(c.name)] = *f;
            else
                q[py::str(c.name)] = std::get<std::string>(v);
        }
        pairs.append(q);
    }
    return pairs;
}

// The value labels of labelled (categorical) columns, by name: code -> label.
py::dict labelDicts(const polychoric::ColumnsResult& r) {
    py::dict labels;
    for (std::size_t j = 0; j < r.data.ValueLabels.size() && j < r.data.VarName.size(); ++j)
        if (!r.data.ValueLabels[j].empty()) {
            py::dict l;
            for (const auto& [code, label] : r.data.ValueLabels[j]) l[py::int_(code)] = label;
            labels[py::str(r.data.VarName[j])] = l;
        }
    return labels;
}

// Draws, when kept: chain, iteration, draw, then one column per pair; else None.
py::object drawColumns(const polychoric::ColumnsResult& r) {
    const polychoric::DrawTable t = polychoric::DrawsOf(r);
    py::object draws = py::none();
    if (!t.names.empty()) {
        draws = py::dict();
        draws[".chain"] = py::array_t<std::int32_t>(static_cast<py::ssize_t>(t.chain.size()), t.chain.data());
        draws[".iteration"] = py::array_t<std::int32_t>(static_cast<py::ssize_t>(t.iteration.size()), t.iteration.data());
        draws[".draw"] = py::array_t<std::int32_t>(static_cast<py::ssize_t>(t.draw.size()), t.draw.data());
        for (std::size_t k = 0; k < t.names.size(); ++k)
            draws[py::str(t.names[k])] = py::array_t<double>(static_cast<py::ssize_t>(t.columns[k].size()), t.columns[k].data());
    }
    return draws;
}

// The results as the Python side takes them apart.
py::dict results(const polychoric::ColumnsResult& r) {
    py::dict out;
    out["names"] = r.data.VarName;
    out["mean"] = matrix(r.mean);
    out["median"] = matrix(r.median);
    out["pairs"] = pairDicts(r);
    py::dict thresholds;
    for (std::size_t j = 0; j < r.data.VarName.size(); ++j) thresholds[py::str(r.data.VarName[j])] = r.summary.Cx[j];
    out["thresholds"] = thresholds;
    out["labels"] = labelDicts(r);
    // Pairwise cases (a variable's own cases on the diagonal) and posterior sd, as matrices.
    out["n"] = pairMatrix<std::int64_t>(
        r, 0,
        [&](std::size_t j) {
            return static_cast<std::int64_t>(presentCases(r.data.Dat.Column(j)));
        },
        [](const polychoric::ColumnsPair& p) { return static_cast<std::int64_t>(p.estimate.n); });
    out["sd"] = pairMatrix<double>(
        r, std::nan(""), [](std::size_t) { return 0.0; },
        [](const polychoric::ColumnsPair& p) { return p.estimate.diagnostics.sd; });
    out["cases"] = r.data.N;
    out["draws"] = drawColumns(r);
    out["smoothed"] = r.smoothed ? py::object(matrix(*r.smoothed)) : py::object(py::none());
    out["warnings"] = r.warnings;
    return out;
}

py::dict analyse(const std::vector<std::string>& names, const py::list& columns, const std::vector<double>& missing,
                 const std::vector<std::string>& choose, const std::vector<std::string>& drop, double jobs,
                 std::optional<double> seed, bool exact, py::object progress, bool keepDraws,
                 const std::string& drawsFile, bool joint) {
    const polychoric::ColumnsInput input = columnsInput(names, columns, missing, choose, drop, jobs, seed);
    polychoric::ColumnsOptions options;
    options.jobs = static_cast<std::int32_t>(jobs);
    if (seed) options.seed = static_cast<std::uint32_t>(*seed);
    options.exact = exact;
    options.keepDraws = keepDraws;
    options.drawsFile = drawsFile;
    options.jointThresholds = joint;
    return results(run(input, options, progress));
}

}  // namespace

PYBIND11_MODULE(_polychoric, m) {
    m.doc() = "Compiled core of polychoric; use polychoric.estimate.";
    m.def("analyse", &analyse, py::arg("names"), py::arg("columns"), py::arg("missing"), py::arg("choose"),
          py::arg("drop"), py::arg("jobs"), py::arg("seed"), py::arg("exact"), py::arg("progress"),
          py::arg("keep_draws"), py::arg("draws_file"), py::arg("joint") = false);
    m.attr("max_jobs") = polychoric::kMaxJobs;
    m.def("usable_cpus", &polychoric::UsableCpus,
          "The processors this process may use (affinity mask, cgroup CPU quota): the default jobs.");
}
