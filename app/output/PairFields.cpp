/*
 * Describes a pair's estimate as one table of named fields, each with a function that reads it
 * and, where the value can be put back, one that stores it. The flat table's columns and cells are
 * derived from that table, and so is most of the binary message that carries an estimate to
 * another process. Members that are not fields, such as the draws and step counts, are added to
 * the message by hand and read back by the same keys. Warnings have no store function: they are
 * worked out from the estimate whenever they are read, so the values they depend on must travel
 * with it.
 */
#include "output/PairFields.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "estimation/PairRun.h"
#include "input/Naming.h"
#include "output/Format.h"

namespace polychoric {

namespace {

using json = nlohmann::ordered_json;

// Stands for a number that is absent, such as a joint mode's estimate in the fixed mode or a
// missing part of a list.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Works only on a value holding a double; with another alternative std::get throws
// std::bad_variant_access, so a field using it must have the kind Number.
double numberOf(const FieldValue& v) { return std::get<double>(v); }

// A list's value in a flat table: the shortest text that reads back as the
// same double, NA for NaN.
std::string seriesText(double v) {
    // Infinities become NA as well, since the test is for finite values.
    if (!std::isfinite(v)) return "NA";
    // The shortest form of a double takes at most 24 characters, as in -2.2250738585072014e-308,
    // so the conversion cannot run out of room and its error code need not be looked at.
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    // to_chars writes no terminating zero, so the end of the text comes from the pointer it
    // returns.
    return std::string(buf, r.ptr);
}

}  // namespace

std::string VariableTitle(const DataSet& d, std::size_t i) {
    // A given name is used as it stands; VariableLabel steps in only where the name is empty.
    const std::string& name = d.VarName[i];
    return name.empty() ? VariableLabel(name, i) : name;
}

// Runs the checks in a fixed order and adds one sentence for each that applies, so an empty list
// means no warning; the fields "warning" and "warnings" both rest on this. It looks only at the
// names and codes in data and at summary members of e, not at the draws, so it gives the same
// answer after the draws have been freed. A check on a further member needs that member in the
// message too.
std::vector<std::string> PairWarnings(const DataSet& data, std::size_t i, std::size_t j, const PairEstimate& e) {
    std::vector<std::string> w;
    const std::string pair = VariablePairLabel(data.VarName, i, j);
    // Written as a negated comparison so that a NaN R-hat, for which every ordered comparison is
    // false, also gives a warning. The limit is spelled out in the sentence, so a change of the
    // constant needs a change of the text.
    if (!(e.diagnostics.rhat <= kRhatLimit))
        w.push_back(pair + ": R-hat " + FixedText(e.diagnostics.rhat, 3) + " exceeds 1.01; the chains may not have converged");
    // Negated for the same reason: a NaN effective sample size counts as too small. The 400 in the
    // text has to follow the constant.
    if (!(e.diagnostics.essBulk >= kEssLimit))
        w.push_back(pair + ": bulk ESS " + FixedText(e.diagnostics.essBulk, 0) + " is below 400");
    // Chains that went elsewhere than the adaptive stage or than the
    // likelihood's maximum: a posterior of several modes, or stuck chains.
    const std::string rerun = "; rerun with another --seed and compare, and look at the traces (--plots)";
    if (e.stagesDisagree)
        w.push_back(pair + ": the adaptive stage's last chain (mean " + FixedText(e.adaptiveMean, 4) +
                    ") and the main chains (95% interval " + FixedText(e.lower, 4) + " to " + FixedText(e.upper, 4) +
                    ") sampled different places: the posterior may have several modes or the chains may be stuck" +
                    rerun);
    if (e.mleOutsideDraws)
        w.push_back(pair + ": the likelihood's maximum (rho = " + FixedText(e.diagnostics.mle, 4) +
                    ") lies outside all of the chains' draws: the posterior may have several modes or the chains "
                    "may be stuck" + rerun);
    // The sign names the end of the range where the likelihood stays high, and zero means neither
    // end.
    if (e.flatToBoundary != 0) {
        // With -1, the likelihood is as high at rho = -1 as at the median, so the data limit rho
        // only from above and the upper end of the interval is the one quoted. With 1 all of this
        // is mirrored and the lower end is quoted.
        const bool low = e.flatToBoundary < 0;
        w.push_back(pair + ": the likelihood is as high at rho = " + (low ? "-1" : "1") +
                    " as at the posterior median (flat or rising up to that end, as with an empty cell of a 2x2 "
                    "table), so the flat prior, not the data, shapes the posterior there: the data bound rho only "
                    "from " + (low ? "above" : "below") + "; report the interval's " + (low ? "upper" : "lower") +
                    " end (" + FixedText(low ? e.upper : e.lower, 4) +
                    ") as that bound rather than the mean or the interval as an estimate");
    }
    // The joint mode merges a category the pair's cases leave empty.
    for (const auto& [v, merged] : {std::pair{i, &e.joint.mergedX}, std::pair{j, &e.joint.mergedY}})
        for (double c : *merged)
            w.push_back(pair + ": category " + std::to_string(data.Written(v, static_cast<std::int32_t>(c))) + " of " +
                        VariableLabel(data.VarName[v], v) +
                        " holds no case among the pair's cases, so it was merged with its neighbour (the next "
                        "higher category, or the next lower for the highest) and the threshold between them is null");
    // Quantiles are draws, so an end this close to +-1 means draws piled against the boundary.
    if (e.upper > 1.0 - kBoundaryDistance || e.lower < -1.0 + kBoundaryDistance)
        w.push_back(pair + ": the 95% interval reaches within 1e-4 of " + (e.upper > 1.0 - kBoundaryDistance ? "1" : "-1") +
                    "; the posterior piles up against the boundary, where the sampler's steps cannot reach beyond it");
    return w;
}

// Kept apart from PairWarnings so that a note does not set a pair's warning flag.
std::vector<std::string> PairNotes(const DataSet& data, std::size_t i, std::size_t j, const PairEstimate& e) {
    std::vector<std::string> n;
    // Only the way the steps were decided differs, not a result: the JSON and
    // CSV stay the same with and without --exact.
    if (e.boundsFailed)
        n.push_back(VariablePairLabel(data.VarName, i, j) +
                    ": a likelihood bound proved too narrow, so this pair's chains were run with exact "
                    "decisions; the results are unaffected");
    return n;
}

// The flat columns of the acceptance rates are named by chain.
static_assert(PairRun::kChains == 4);

// A list of the joint mode's, empty in the fixed mode.
#define SERIES(name, member, flat)                                                              \
    PairField {                                                                                 \
        name, FieldKind::Series, {}, [](const PairView& p) { return FieldValue{p.e.joint.member}; }, \
            [](PairEstimate& e, const FieldValue& v) { e.joint.member = std::get<std::vector<double>>(v); }, flat, true \
    }

// The order of the entries is the order of the flat columns and of the fields in a message. An
// entry holds its name, kind, part names, read function and store function; the two optional flags
// at the end say whether it appears in the flat table and whether it belongs to the joint mode.
// The kind must match the alternative that read returns and store expects, because fromJson picks
// the alternative by kind. A null store marks a value that is derived or comes from the data set,
// which the receiver skips.
const std::vector<PairField>& PairFields() {
    using K = FieldKind;
    using V = FieldValue;
    using E = PairEstimate;
    // Built once, on first use, and never changed afterwards, so the pointers that FlatColumns
    // hands out stay valid and several threads may read it.
    static const std::vector<PairField> fields = {
        {"x", K::Integer, {}, [](const PairView& p) { return V{static_cast<std::int64_t>(p.i)}; }, nullptr},
        {"y", K::Integer, {}, [](const PairView& p) { return V{static_cast<std::int64_t>(p.j)}; }, nullptr},
        {"name_x", K::Text, {}, [](const PairView& p) { return V{p.data.VarName[p.i]}; }, nullptr},
        {"name_y", K::Text, {}, [](const PairView& p) { return V{p.data.VarName[p.j]}; }, nullptr},
        {"n", K::Integer, {}, [](const PairView& p) { return V{std::int64_t{p.e.n}}; },
         [](E& e, const V& v) { e.n = static_cast<std::int32_t>(std::get<std::int64_t>(v)); }},
        {"mean", K::Number, {}, [](const PairView& p) { return V{p.e.mean}; },
         [](E& e, const V& v) { e.mean = numberOf(v); }},
        {"sd", K::Number, {}, [](const PairView& p) { return V{p.e.diagnostics.sd}; },
         [](E& e, const V& v) { e.diagnostics.sd = numberOf(v); }},
        {"q1", K::Number, {}, [](const PairView& p) { return V{p.e.q1}; }, [](E& e, const V& v) { e.q1 = numberOf(v); }},
        {"median", K::Number, {}, [](const PairView& p) { return V{p.e.median}; },
         [](E& e, const V& v) { e.median = numberOf(v); }},
        {"q3", K::Number, {}, [](const PairView& p) { return V{p.e.q3}; }, [](E& e, const V& v) { e.q3 = numberOf(v); }},
        {"ci95", K::Numbers, {"lower", "upper"},
         [](const PairView& p) { return V{std::vector<double>{p.e.lower, p.e.upper}}; },
         [](E& e, const V& v) {
             // The two ends come in the order of the part names, lower then upper; at() throws
             // std::out_of_range if the list is shorter.
             const auto& ends = std::get<std::vector<double>>(v);
             e.lower = ends.at(0);
             e.upper = ends.at(1);
         }},
        {"mle", K::Number, {}, [](const PairView& p) { return V{p.e.diagnostics.mle}; },
         [](E& e, const V& v) { e.diagnostics.mle = numberOf(v); }},
        {"mle_se", K::Number, {}, [](const PairView& p) { return V{p.e.diagnostics.mleSe}; },
         [](E& e, const V& v) { e.diagnostics.mleSe = numberOf(v); }},
        {"mle_at_boundary", K::Flag, {}, [](const PairView& p) { return V{p.e.diagnostics.mleAtBoundary}; },
         [](E& e, const V& v) { e.diagnostics.mleAtBoundary = std::get<bool>(v); }},
        {"rhat", K::Number, {}, [](const PairView& p) { return V{p.e.diagnostics.rhat}; },
         [](E& e, const V& v) { e.diagnostics.rhat = numberOf(v); }},
        {"ess_bulk", K::Number, {}, [](const PairView& p) { return V{p.e.diagnostics.essBulk}; },
         [](E& e, const V& v) { e.diagnostics.essBulk = numberOf(v); }},
        {"ess_tail", K::Number, {}, [](const PairView& p) { return V{p.e.diagnostics.essTail}; },
         [](E& e, const V& v) { e.diagnostics.essTail = numberOf(v); }},
        {"mcse_mean", K::Number, {}, [](const PairView& p) { return V{p.e.diagnostics.mcseMean}; },
         [](E& e, const V& v) { e.diagnostics.mcseMean = numberOf(v); }},
        {"adaptive_chains", K::Integer, {}, [](const PairView& p) { return V{std::int64_t{p.e.adaptiveChains}}; },
         [](E& e, const V& v) { e.adaptiveChains = static_cast<std::int32_t>(std::get<std::int64_t>(v)); }},
        {"proposal_sd", K::Number, {}, [](const PairView& p) { return V{p.e.sgm_rho}; },
         [](E& e, const V& v) { e.sgm_rho = numberOf(v); }},
        {"acceptance", K::Numbers, {"0", "1", "2", "3"},
         [](const PairView& p) { return V{p.e.diagnostics.acceptance}; },
         [](E& e, const V& v) { e.diagnostics.acceptance = std::get<std::vector<double>>(v); }},
        {"warning", K::Flag, {},
         [](const PairView& p) { return V{!PairWarnings(p.data, p.i, p.j, p.e).empty()}; }, nullptr},
        {"warnings", K::Texts, {}, [](const PairView& p) { return V{PairWarnings(p.data, p.i, p.j, p.e)}; }, nullptr},
        // Added after the columns files already written rely on.
        {"mcse_ci95", K::Numbers, {"lower", "upper"},
         [](const PairView& p) { return V{std::vector<double>{p.e.diagnostics.mcseLower, p.e.diagnostics.mcseUpper}}; },
         [](E& e, const V& v) {
             // Same order as the interval itself: the error of the lower end first, then that of
             // the upper.
             const auto& ends = std::get<std::vector<double>>(v);
             e.diagnostics.mcseLower = ends.at(0);
             e.diagnostics.mcseUpper = ends.at(1);
         }},
        {"thresholds", K::Text, {}, [](const PairView& p) { return V{std::string(p.e.joint.sampled ? "joint" : "fixed")}; },
         [](E& e, const V& v) { e.joint.sampled = std::get<std::string>(v) == "joint"; }, true, true},
        {"joint_mle", K::Number, {}, [](const PairView& p) { return V{p.e.joint.sampled ? p.e.joint.mle : kNaN}; },
         [](E& e, const V& v) { e.joint.mle = numberOf(v); }, true, true},
        {"joint_mle_se", K::Number, {}, [](const PairView& p) { return V{p.e.joint.sampled ? p.e.joint.mleSe : kNaN}; },
         [](E& e, const V& v) { e.joint.mleSe = numberOf(v); }, true, true},
        {"joint_mle_at_boundary", K::Flag, {}, [](const PairView& p) { return V{p.e.joint.mleAtBoundary}; },
         [](E& e, const V& v) { e.joint.mleAtBoundary = std::get<bool>(v); }, true, true},
        SERIES("thresholds_x_mean", xMean, true), SERIES("thresholds_x_sd", xSd, true),
        SERIES("thresholds_y_mean", yMean, true), SERIES("thresholds_y_sd", ySd, true),
        SERIES("thresholds_x_rhat", xRhat, false), SERIES("thresholds_y_rhat", yRhat, false),
        SERIES("thresholds_x_ess_bulk", xEssBulk, false), SERIES("thresholds_y_ess_bulk", yEssBulk, false),
        SERIES("thresholds_x_ess_tail", xEssTail, false), SERIES("thresholds_y_ess_tail", yEssTail, false),
        SERIES("thresholds_x_mcse", xMcse, false), SERIES("thresholds_y_mcse", yMcse, false),
        SERIES("merged_x", mergedX, true), SERIES("merged_y", mergedY, true),
    };
    return fields;
}

#undef SERIES

// Decides per estimate whether a joint field has anything to show. PairMessage does not ask this
// and sends the joint fields in both modes.
bool Shown(const PairField& field, const PairEstimate& e) { return !field.joint || e.joint.sampled; }

// Lays out the columns without needing an estimate: joint says whether the joint mode's fields are
// wanted. Each column keeps a pointer to its field and the index of its part, which FlatValue uses
// to find the value.
std::vector<FlatColumn> FlatColumns(bool joint) {
    std::vector<FlatColumn> out;
    for (const PairField& f : PairFields()) {
        if (!f.flat || (f.joint && !joint)) continue;
        // Every other kind takes a single column, a Series too, because its length can differ
        // between pairs while the columns must not.
        if (f.kind != FieldKind::Numbers) {
            out.push_back({f.name, &f, 0});
            continue;
        }
        // One column for each part, named field_part: ci95 gives ci95_lower and ci95_upper, and
        // acceptance gives acceptance_0 to acceptance_3.
        for (std::size_t k = 0; k < f.parts.size(); ++k) out.push_back({std::string(f.name) + "_" + f.parts[k], &f, k});
    }
    return out;
}

// Reads the whole field and reduces it to one cell: a part of a fixed list, a joined text, or the
// value itself.
FieldValue FlatValue(const FlatColumn& column, const PairView& pair) {
    FieldValue v = column.field->read(pair);
    if (column.field->kind == FieldKind::Numbers) {
        const auto& values = std::get<std::vector<double>>(v);
        // A list with fewer entries than the field has parts gives NaN for the rest, so the row
        // keeps its full width.
        return column.part < values.size() ? values[column.part] : kNaN;
    }
    if (column.field->kind == FieldKind::Series) {
        std::string joined;
        // Values are separated by single spaces: 0.5 and NaN become "0.5 NA", and an empty list
        // becomes an empty text.
        for (double x : std::get<std::vector<double>>(v)) joined += (joined.empty() ? "" : " ") + seriesText(x);
        return joined;
    }
    if (column.field->kind == FieldKind::Texts) {
        std::string joined;
        // Some warnings contain "; " themselves, so the joined cell is meant for reading and
        // cannot be split back reliably.
        for (const std::string& t : std::get<std::vector<std::string>>(v)) joined += (joined.empty() ? "" : "; ") + t;
        return joined;
    }
    return v;
}

namespace {

// Whatever alternative the value holds becomes the matching JSON type; both list kinds become
// arrays.
json toJson(const FieldValue& v) {
    return std::visit([](const auto& x) { return json(x); }, v);
}

// The inverse of toJson. JSON does not tell a Number from a list's purpose or a Text from a name,
// so the caller passes the field's kind, and a value of an unfitting type makes the library throw.
FieldValue fromJson(const json& j, FieldKind kind) {
    switch (kind) {
        case FieldKind::Integer: return j.get<std::int64_t>();
        // The library writes NaN as null in JSON text but keeps it as a number in CBOR; both forms
        // come back as NaN.
        case FieldKind::Number: return j.is_null() ? kNaN : j.get<double>();
        case FieldKind::Flag: return j.get<bool>();
        case FieldKind::Text: return j.get<std::string>();
        case FieldKind::Numbers:
        case FieldKind::Series: {
            std::vector<double> out;
            // Converted one by one so that a null inside a list also becomes NaN instead of
            // throwing.
            for (const json& x : j) out.push_back(x.is_null() ? kNaN : x.get<double>());
            return out;
        }
        case FieldKind::Texts: return j.get<std::vector<std::string>>();
    }
    // Reached only by a kind that has no case above; a new kind needs one there.
    throw std::logic_error("unknown field kind");
}

}  // namespace

// Every member of an estimate must reach rank 0: a field of the table, or one
// of those PairMessage sends besides. A new member changes the sizes below,
// which then need a look at both (the sizes with 64-bit pointers).
static_assert(sizeof(void*) != 8 || (sizeof(PairEstimate) == 640 && sizeof(PairDiagnostics) == 128),
              "PairEstimate changed: add the new member to the table or to PairMessage");

// Packs pair number k and its estimate for FromPairMessage. The table's fields go into an object
// of their own, and the members outside the table sit beside it.
std::vector<std::uint8_t> PairMessage(std::size_t k, const PairView& pair) {
    json fields = json::object();
    // Fields without a store function are sent as well; they serve PairMessageFields, not the
    // rebuilt estimate. Names must be unique, since a second field of the same name would
    // overwrite the first.
    for (const PairField& f : PairFields()) fields[f.name] = toJson(f.read(pair));
    const PairEstimate& e = pair.e;
    json m;
    m["pair"] = k;
    m["fields"] = std::move(fields);
    // Each key from here on is written out again in FromPairMessage, so the two lists must change
    // together.
    m["exact_steps"] = e.exactSteps;
    m["bounded_steps"] = e.boundedSteps;
    m["exact_tables"] = e.exactTables;
    m["bounded_tables"] = e.boundedTables;
    m["bounds_failed"] = e.boundsFailed;
    m["corrected_cells"] = e.correctedCells;
    m["flat_to_boundary"] = e.flatToBoundary;
    m["adaptive_mean"] = toJson(e.adaptiveMean);
    m["stages_disagree"] = e.stagesDisagree;
    m["mle_outside_draws"] = e.mleOutsideDraws;
    // The draws as e holds them now, one list per entry of the outer vector; if they have already
    // been taken out, an empty list travels.
    m["draws"] = e.diagnostics.draws;
    // CBOR is binary, so doubles arrive with the same value without passing through decimal text.
    return json::to_cbor(m);
}

// Rebuilds the estimate and sets k to its pair number. A missing key or a value of the wrong type
// throws, and k may already have been set by then.
PairEstimate FromPairMessage(const std::vector<std::uint8_t>& message, std::size_t& k) {
    const json m = json::from_cbor(message);
    k = m.at("pair").get<std::size_t>();
    PairEstimate e;
    const json& fields = m.at("fields");
    // Skips x, y, the two names and the two warning fields, which have no store function; the
    // receiver gets these again from its own data set and the rebuilt estimate.
    for (const PairField& f : PairFields())
        if (f.store) f.store(e, fromJson(fields.at(f.name), f.kind));
    e.exactSteps = m.at("exact_steps").get<std::int64_t>();
    e.boundedSteps = m.at("bounded_steps").get<std::int64_t>();
    e.exactTables = m.at("exact_tables").get<std::int64_t>();
    e.boundedTables = m.at("bounded_tables").get<std::int64_t>();
    e.boundsFailed = m.at("bounds_failed").get<bool>();
    e.correctedCells = m.at("corrected_cells").get<std::int64_t>();
    e.flatToBoundary = m.at("flat_to_boundary").get<std::int32_t>();
    // Goes through fromJson, as the table's numbers do, so that a null is read as NaN.
    e.adaptiveMean = std::get<double>(fromJson(m.at("adaptive_mean"), FieldKind::Number));
    e.stagesDisagree = m.at("stages_disagree").get<bool>();
    e.mleOutsideDraws = m.at("mle_outside_draws").get<bool>();
    e.diagnostics.draws = m.at("draws").get<std::vector<std::vector<double>>>();
    return e;
}

// Lists the names of the table's fields as they stand in the message, without the members sent
// beside them. The ordered JSON type keeps them in the order of the sender's table.
std::vector<std::string> PairMessageFields(const std::vector<std::uint8_t>& message) {
    const json m = json::from_cbor(message);
    std::vector<std::string> names;
    for (const auto& [name, value] : m.at("fields").items()) names.push_back(name);
    return names;
}

}  // namespace polychoric
