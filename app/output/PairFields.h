#pragma once
// The per-pair result fields, in one table from which the JSON, the CSV, the
// R list, the Python frame and the MPI message are all made: a field added
// here appears in each of them under one name. docs/results-json.md says
// what each one means.

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "estimation/PairEstimate.h"
#include "input/DataSet.h"

namespace polychoric {

// A pair as the fields read it: variables i < j of data, and its estimate.
struct PairView {
    std::size_t i, j;
    const DataSet& data;
    const PairEstimate& e;
};

enum class FieldKind {
    Integer,
    Number,   // a double; NaN is missing (null in the JSON, NA in the CSV and R, None in Python)
    Flag,
    Text,
    Numbers,  // a list of doubles: one column per part in a flat table
    Texts,    // a list of texts: one column in a flat table, joined by "; "
    Series,   // a list of doubles of any length: one text column in a flat table, joined by " "
};

using FieldValue =
    std::variant<std::int64_t, double, bool, std::string, std::vector<double>, std::vector<std::string>>;

struct PairField {
    const char* name;
    FieldKind kind;
    // Numbers: the suffixes of its flat columns (name_suffix); a shorter list
    // of values leaves the rest missing.
    std::vector<std::string> parts;
    FieldValue (*read)(const PairView&);
    // Sets the field in an estimate (on the rank that receives the MPI
    // message); null for a field that follows from the pair and the data.
    void (*store)(PairEstimate&, const FieldValue&);
    // Also a column of the flat tables (else in the JSON and the MPI message only).
    bool flat = true;
    // Only in the outputs of a run with the thresholds sampled (always in the MPI message).
    bool joint = false;
};

// A variable as the plots name it: its name, or "(unnamed) (3rd)" when it
// has none (the warnings name it as every message does: input/Naming.h).
std::string VariableTitle(const DataSet& data, std::size_t i);

inline constexpr double kRhatLimit = 1.01;
inline constexpr double kEssLimit = 400.0;
// A 95% interval end this close to +-1 gets a warning.
inline constexpr double kBoundaryDistance = 1e-4;

// One text per warning about the pair: R-hat above 1.01, bulk ESS below 400
// (or not computable), the adaptive stage or the likelihood's maximum away
// from where the main chains went, a likelihood flat up to an end of
// (-1, 1), a 95% interval end within kBoundaryDistance of +-1.
std::vector<std::string> PairWarnings(const DataSet& data, std::size_t i, std::size_t j, const PairEstimate& e);
// What concerns only how a pair was computed (a likelihood bound that proved
// too narrow), for the terminal, not the outputs: the results are the same
// either way, so the files are the same with and without --exact.
std::vector<std::string> PairNotes(const DataSet& data, std::size_t i, std::size_t j, const PairEstimate& e);

// Every field, in the JSON's and the CSV's order.
const std::vector<PairField>& PairFields();

// A column of a flat table (the CSV, R, Python): a field, or one part of a list of numbers.
struct FlatColumn {
    std::string name;
    const PairField* field;
    std::size_t part;
};
// joint: of a run with the thresholds sampled (PairEstimate::joint), whose
// own fields are then among them.
std::vector<FlatColumn> FlatColumns(bool joint = false);
// Whether a field belongs in the outputs of a pair (the joint mode's fields
// only where its thresholds were sampled).
bool Shown(const PairField& field, const PairEstimate& e);
// The column's value for a pair: an Integer, Number, Flag or Text (a part
// of Numbers is a Number, NaN when there are fewer values; Texts are joined).
FieldValue FlatValue(const FlatColumn& column, const PairView& pair);

// A pair for the trip between MPI ranks: every field under its name, and
// what the estimate holds besides (the steps, the draws), as CBOR; the
// doubles travel exactly, NaN included.
std::vector<std::uint8_t> PairMessage(std::size_t k, const PairView& pair);
// The estimate and the pair's number k back from a message.
PairEstimate FromPairMessage(const std::vector<std::uint8_t>& message, std::size_t& k);
// The names of the fields in a message, in their order (for the tests).
std::vector<std::string> PairMessageFields(const std::vector<std::uint8_t>& message);

}  // namespace polychoric
