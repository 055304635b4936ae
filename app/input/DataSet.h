#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace polychoric {

// One variable's codes, case by case, in one array held once and shared
// read-only by whoever needs it (the data set, the summary's code columns,
// the chains of a pair), so a million cases cost four bytes a value. Whether
// a case is missing is kept apart from its code: every 32-bit value is a code.
class CodeColumn {
public:
    CodeColumn() = default;
    // codes[k] for case k; missing[k] true where case k has no value (empty:
    // none is missing). The code stored at a missing case is never read as one.
    explicit CodeColumn(std::vector<std::int32_t> codes, std::vector<bool> missing = {});

    std::size_t size() const { return codes_ ? codes_->size() : 0; }
    bool empty() const { return size() == 0; }
    const std::int32_t* data() const { return codes_ ? codes_->data() : nullptr; }
    const std::int32_t* begin() const { return data(); }
    const std::int32_t* end() const { return data() + size(); }
    // The code of case k (meaningless where Missing(k)).
    std::int32_t operator[](std::size_t k) const { return (*codes_)[k]; }
    bool Missing(std::size_t k) const { return missing_ && (*missing_)[k]; }
    bool HasMissing() const { return missing_ != nullptr; }
    std::optional<std::int32_t> At(std::size_t k) const {
        return Missing(k) ? std::nullopt : std::optional<std::int32_t>((*codes_)[k]);
    }
    // The same cases with each code c as c - low + 1: the same array when low is 1.
    CodeColumn From(std::int32_t low) const;
    // Whether both hold the same array (for tests of the sharing).
    bool SharesCodesWith(const CodeColumn& other) const { return codes_ && codes_ == other.codes_; }

private:
    std::shared_ptr<const std::vector<std::int32_t>> codes_;
    std::shared_ptr<const std::vector<bool>> missing_;  // null when no case is missing
};

// Codes by variable, read as Dat[k][j]: the code of case k on variable j, or
// nullopt where it is missing.
class CodeTable {
public:
    class Row {
    public:
        Row(const CodeTable& table, std::size_t k) : table_(table), k_(k) {}
        std::optional<std::int32_t> operator[](std::size_t j) const { return table_.columns_[j].At(k_); }
        std::size_t size() const { return table_.columns_.size(); }

    private:
        const CodeTable& table_;
        std::size_t k_;
    };

    CodeTable() = default;
    explicit CodeTable(std::vector<CodeColumn> columns) : columns_(std::move(columns)) {}
    Row operator[](std::size_t k) const { return Row(*this, k); }
    const CodeColumn& Column(std::size_t j) const { return columns_[j]; }
    std::size_t Variables() const { return columns_.size(); }
    std::size_t Cases() const { return columns_.empty() ? 0 : columns_[0].size(); }
    bool empty() const { return columns_.empty(); }
    bool HasMissing() const;
    // Every row, for comparisons in tests.
    std::vector<std::vector<std::optional<std::int32_t>>> Rows() const;

private:
    std::vector<CodeColumn> columns_;
};

// The cases of the report's data echo: the first ten and the last nine.
inline constexpr std::int32_t kEchoFirst = 10, kEchoLast = 9;
inline bool Echoed(std::int32_t k, std::int32_t n) { return k < kEchoFirst || k >= n - kEchoLast; }

// The case identifiers of a table's --id column, as far as anything shows
// them: those of the echoed cases (a million identifiers would cost more than
// the codes).
class CaseIds {
public:
    void Add(std::string id);
    bool empty() const { return count_ == 0; }
    std::int32_t size() const { return count_; }
    // The identifier of echoed case k of a table of size() cases.
    const std::string& operator[](std::int32_t k) const;
    // Every identifier kept, in order (all of them for up to 19 cases).
    std::vector<std::string> Kept() const;

private:
    std::vector<std::string> first_, last_;  // last_ a ring of kEchoLast
    std::int32_t count_ = 0;
};

// What the data file holds. Codes run from 1 to the variable's category count;
// indices from 0.
struct DataSet {
    std::int32_t NVar = 0;
    std::vector<std::int32_t> NCat;
    std::vector<std::string> VarName;  // UTF-8; empty where the file has no name
    std::int32_t N = 0;
    CodeTable Dat;  // Dat[k][j]: case k, variable j, nullopt where missing

    // Table files: the value written in the file for each category of each
    // variable (CodeValues[j][c-1] for code c), and the case identifiers of
    // the --id column. Empty for the marker format, whose codes are as written.
    std::vector<std::vector<std::int32_t>> CodeValues;
    CaseIds CaseId;
    // Value labels by variable (value as written, label), from the files of
    // statistics packages; empty when the file has none.
    std::vector<std::vector<std::pair<std::int32_t, std::string>>> ValueLabels;
    bool table = false;

    bool HasMissing() const { return Dat.HasMissing(); }
    // The value written in the file for code c of variable j.
    std::int32_t Written(std::size_t j, std::int32_t c) const {
        return CodeValues.empty() ? c : CodeValues[j][static_cast<std::size_t>(c - 1)];
    }
};

using Matrix = std::vector<std::vector<double>>;

}  // namespace polychoric
