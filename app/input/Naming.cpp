/*
 * Builds the labels by which messages name variables, resolves the user's choice of variables to
 * indices, and checks names for clashes that would make output ambiguous. Indices count from 0
 * inside and from 1 in text, with Ordinal making the step into words. The checks return their
 * findings as text, empty when there is nothing to say, rather than throwing. Groups of equal
 * names are gathered in maps, which order them by text, and are then sorted by first index so that
 * messages follow the variables' order.
 */
#include "input/Naming.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <unordered_map>
#include <utility>

#include "input/InputFile.h"
#include "input/TextCodec.h"

namespace polychoric {

std::string Ordinal(std::size_t n) {
    // The last two digits are looked at before the last one: 11, 12 and 13 take "th", and so does
    // 112, while 21 gives "21st" and 102 gives "102nd".
    const std::size_t tens = n % 100, ones = n % 10;
    const char* suffix = (tens >= 11 && tens <= 13) ? "th" : ones == 1 ? "st" : ones == 2 ? "nd" : ones == 3 ? "rd" : "th";
    return std::to_string(n) + suffix;
}

std::string VariableLabel(const std::string& name, std::size_t index) {
    return (name.empty() ? "(unnamed)" : name) + " (" + Ordinal(index + 1) + ")";
}

std::string VariablePairLabel(const std::vector<std::string>& names, std::size_t i, std::size_t j) {
    // An index past the end of names gives an empty name, so a pair can be labelled, as "(unnamed)
    // (3rd)", even when names is short or empty.
    const auto at = [&](std::size_t k) { return k < names.size() ? names[k] : std::string(); };
    return VariableLabel(at(i), i) + " and " + VariableLabel(at(j), j);
}

namespace {

// A position counted from 1, or 0.
std::size_t position(const std::string& text, std::size_t count) {
    std::int32_t v = 0;
    // The digits are tested first because ParseInt32 also takes a sign and white space around the
    // number, so "+3" and " 3" are no positions. Empty text passes that test and is refused by
    // ParseInt32.
    if (text.find_first_not_of("0123456789") != std::string::npos || !ParseInt32(text, v) || v < 1 ||
        static_cast<std::size_t>(v) > count)
        return 0;
    return static_cast<std::size_t>(v);
}

// "a (1st), b (2nd) and 3 more".
}  // namespace

std::string SomeVariables(const std::vector<std::string>& labels) {
    constexpr std::size_t kShown = 4;
    std::string out;
    // Five labels are still listed in full, since "and 1 more" would save nothing. Six give four
    // labels and "and 2 more".
    const std::size_t shown = labels.size() > kShown + 1 ? kShown : labels.size();
    for (std::size_t k = 0; k < shown; ++k) {
        // The word "and" goes before the last label only when the list is complete; otherwise the
        // count of the rest brings its own.
        if (k > 0) out += k + 1 == shown && shown == labels.size() ? " and " : ", ";
        out += labels[k];
    }
    if (shown < labels.size()) out += " and " + std::to_string(labels.size() - shown) + " more";
    return out;
}

std::vector<std::size_t> ChooseVariables(const std::vector<std::string>& names, const std::vector<std::string>& columns,
                                         const std::vector<std::string>& drop, std::string& error,
                                         const std::string& columnsOption, const std::string& dropOption) {
    // From here on error and the result go together: each return of an empty list leaves a message
    // in error, and a list with entries leaves it empty.
    error.clear();
    const auto find = [&](const std::string& which, const std::string& option) -> std::size_t {
        // Names come before positions, so a variable named "2" is found by that name wherever it
        // stands. Among equal names the first is taken.
        for (std::size_t j = 0; j < names.size(); ++j)
            if (names[j] == which) return j;
        if (const std::size_t p = position(which, names.size())) return p - 1;
        const bool number = !which.empty() && which.find_first_not_of("0123456789") == std::string::npos;
        // The size of names, which is no valid index, tells the caller that nothing was found.
        error = option + (number ? ": there is no variable " + which + "; there are " + std::to_string(names.size())
                                 : ": no variable is named " + QuotedField(which));
        return names.size();
    };
    std::vector<std::size_t> chosen;
    if (!columns.empty()) {
        for (const std::string& c : columns) {
            const std::size_t j = find(c, columnsOption);
            if (j == names.size()) return {};
            // Indices are compared, not the words given, so "q1" and "1" for the same variable
            // count as naming it twice.
            if (std::find(chosen.begin(), chosen.end(), j) != chosen.end()) {
                error = columnsOption + ": variable " + VariableLabel(names[j], j) + " is named twice";
                return {};
            }
            chosen.push_back(j);
        }
    } else {
        for (std::size_t j = 0; j < names.size(); ++j) chosen.push_back(j);
    }
    for (const std::string& d : drop) {
        const std::size_t j = find(d, dropOption);
        if (j == names.size()) return {};
        // Dropping a variable that was not chosen, or dropping one twice, changes nothing; only a
        // word that matches no variable at all is an error.
        chosen.erase(std::remove(chosen.begin(), chosen.end(), j), chosen.end());
    }
    if (chosen.empty()) error = dropOption + " leaves no variable to analyse";
    return chosen;
}

std::string NulInName(const std::vector<std::string>& names, const std::vector<std::size_t>& positions) {
    // Searches for the NUL as a character: given as a string literal it would be read as an empty
    // string, which is found in every name.
    for (std::size_t j = 0; j < names.size(); ++j)
        if (names[j].find('\0') != std::string::npos)
            return "the name of variable " + Ordinal((j < positions.size() ? positions[j] : j) + 1) + ", " +
                   QuotedField(names[j]) + ", holds a NUL byte; rename the variable";
    return "";
}

std::vector<std::string> ReportNameNotes(const std::vector<std::string>& names, const std::vector<std::size_t>& positions) {
    const auto label = [&](std::size_t j) { return VariableLabel(names[j], j < positions.size() ? positions[j] : j); };
    std::vector<std::string> notes, shown(names.size());
    for (std::size_t j = 0; j < names.size(); ++j) {
        // Encoding to the report's code page and back shows the name as a reader of the report
        // will see it; any difference means that characters were lost.
        shown[j] = DecodeText(EncodeCp932(names[j]), TextEncoding::Cp932).text;
        if (shown[j] != names[j])
            notes.push_back("variable " + label(j) + ": the Shift-JIS report cannot hold every character of its name and shows it as " +
                            QuotedField(shown[j]) + " (the JSON, CSV and matrix files keep it exact)");
    }
    // Names that become one in the report, in the order of their first.
    std::map<std::string, std::vector<std::size_t>> alike;
    for (std::size_t j = 0; j < names.size(); ++j) alike[shown[j]].push_back(j);
    std::vector<std::pair<std::size_t, std::string>> same;
    for (const auto& [text, group] : alike) {
        std::vector<std::string> which;
        // Keeps one label for each distinct name in the group. Variables with the very same name
        // do not become alike through the report, so a group of only those gives one label and no
        // note.
        for (std::size_t j : group)
            if (std::none_of(group.begin(), group.end(), [&](std::size_t i) { return i < j && names[i] == names[j]; }))
                which.push_back(label(j));
        if (which.size() > 1)
            same.push_back({group[0], "variables " + SomeVariables(which) + (which.size() == 2 ? " both" : " all") +
                                          " appear as " + QuotedField(text) + " in the report"});
    }
    // The map went by text; this puts the notes in the variables' order. Each index belongs to one
    // group, so no two entries tie on it.
    std::sort(same.begin(), same.end());
    for (auto& [first, text] : same) notes.push_back(std::move(text));
    return notes;
}

std::string DuplicateNames(const std::vector<std::string>& names) {
    std::map<std::string, std::vector<std::size_t>> where;
    for (std::size_t j = 0; j < names.size(); ++j) where[names[j]].push_back(j);
    std::vector<std::pair<std::size_t, std::string>> repeated;  // in the order of their first use
    for (const auto& [name, at] : where) {
        if (at.size() < 2) continue;
        std::string places;
        // Four places end in "and", as "1st, 2nd, 3rd and 4th"; with five the fourth keeps its
        // comma and "and 1 more" follows.
        for (std::size_t k = 0; k < at.size() && k < 4; ++k)
            places += (k == 0 ? "" : k + 1 == at.size() ? " and " : ", ") + Ordinal(at[k] + 1);
        if (at.size() > 4) places += " and " + std::to_string(at.size() - 4) + " more";
        repeated.emplace_back(at[0], (name.empty() ? std::string("no name") : QuotedField(name)) + " (" + places + ")");
    }
    if (repeated.empty()) return "";
    std::sort(repeated.begin(), repeated.end());
    std::string list;
    for (std::size_t k = 0; k < repeated.size() && k < 5; ++k) list += (k == 0 ? "" : "; ") + repeated[k].second;
    if (repeated.size() > 5) list += "; and " + std::to_string(repeated.size() - 5) + " names more";
    return "two variables have the same name: " + list + "; every variable needs a name of its own";
}

std::string PairLabel(const std::string& x, const std::string& y) { return x + ":" + y; }

std::string CollidingPairLabels(const std::vector<std::string>& names) {
    // Must come first: the index below holds one position for each name, which is enough only when
    // names are distinct.
    const std::string duplicate = DuplicateNames(names);
    if (!duplicate.empty()) return duplicate;
    // Labels a:b and c:d of different pairs meet only when one first name
    // extends the other past a colon: c = a:s and b = s:d.
    std::unordered_map<std::string, std::size_t> index;
    for (std::size_t j = 0; j < names.size(); ++j) index.emplace(names[j], j);
    for (std::size_t ic = 0; ic < names.size(); ++ic) {
        const std::string& c = names[ic];
        // Each colon is tried as the split, as a name may hold several: "a:b:c" can be "a" with
        // "b:c" or "a:b" with "c".
        for (std::size_t p = c.find(':'); p != std::string::npos; p = c.find(':', p + 1)) {
            const auto a = index.find(c.substr(0, p));
            if (a == index.end()) continue;
            const std::string s = c.substr(p + 1) + ":";
            // In a pair the earlier variable comes first, so b is sought only after a, and d must
            // come after c. With the names a, b:c, a:b, c in that order, "a" with "b:c" and "a:b"
            // with "c" both give "a:b:c". If c stood before a:b, that pair would read "c:a:b" and
            // nothing would clash.
            for (std::size_t ib = a->second + 1; ib < names.size(); ++ib) {
                const std::string& b = names[ib];
                if (b.compare(0, s.size(), s) != 0) continue;
                const auto d = index.find(b.substr(s.size()));
                if (d == index.end() || d->second <= ic) continue;
                return "the pairs " + QuotedField(a->first) + " with " + QuotedField(b) + " and " + QuotedField(c) +
                       " with " + QuotedField(d->first) + " would have the same label " +
                       QuotedField(PairLabel(a->first, b)) + " in the draws; rename one of these variables";
            }
        }
    }
    return "";
}

}  // namespace polychoric
