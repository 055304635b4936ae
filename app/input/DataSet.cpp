/*
 * Holds codes in immutable shared arrays, so copying a column copies pointers, and keeps only the
 * case identifiers that the report echoes. A column is never changed once built: recoding makes a
 * new one. Identifiers must be added in case order, because the running count alone decides where
 * each is stored and found again.
 */
#include "input/DataSet.h"

#include <algorithm>

namespace polychoric {

CodeColumn::CodeColumn(std::vector<std::int32_t> codes, std::vector<bool> missing)
    : codes_(std::make_shared<const std::vector<std::int32_t>>(std::move(codes))) {
    if (std::find(missing.begin(), missing.end(), true) != missing.end()) {
        // A shorter flag vector is padded, so cases past its end count as present.
        missing.resize(codes_->size(), false);
        missing_ = std::make_shared<const std::vector<bool>>(std::move(missing));
    }
}

CodeColumn CodeColumn::From(std::int32_t low) const {
    if (low == 1 || !codes_) return *this;
    std::vector<std::int32_t> shifted(codes_->size());
    // Missing cases get a fixed 0, so no arithmetic touches their meaningless code. With low 0,
    // codes 0, 1, 2 become 1, 2, 3.
    for (std::size_t k = 0; k < shifted.size(); ++k) shifted[k] = Missing(k) ? 0 : (*codes_)[k] - low + 1;
    CodeColumn c;
    c.codes_ = std::make_shared<const std::vector<std::int32_t>>(std::move(shifted));
    c.missing_ = missing_;
    return c;
}

bool CodeTable::HasMissing() const {
    return std::any_of(columns_.begin(), columns_.end(), [](const CodeColumn& c) { return c.HasMissing(); });
}

std::vector<std::vector<std::optional<std::int32_t>>> CodeTable::Rows() const {
    std::vector<std::vector<std::optional<std::int32_t>>> rows(Cases());
    for (std::size_t k = 0; k < rows.size(); ++k)
        for (const CodeColumn& c : columns_) rows[k].push_back(c.At(k));
    return rows;
}

void CaseIds::Add(std::string id) {
    if (count_ < kEchoFirst) {
        first_.push_back(std::move(id));
    } else {
        // Once the ring is full, each new identifier overwrites the oldest: case 19 takes slot (19
        // - 10) % 9 = 0, held until then by case 10.
        const auto slot = static_cast<std::size_t>((count_ - kEchoFirst) % kEchoLast);
        if (slot < last_.size()) last_[slot] = std::move(id);
        else last_.push_back(std::move(id));
    }
    ++count_;
}

// k must be an echoed case; for one in between, the slot already holds a later case's identifier.
const std::string& CaseIds::operator[](std::int32_t k) const {
    if (k < kEchoFirst) return first_[static_cast<std::size_t>(k)];
    return last_[static_cast<std::size_t>((k - kEchoFirst) % kEchoLast)];
}

std::vector<std::string> CaseIds::Kept() const {
    std::vector<std::string> out = first_;
    // Starting no earlier than kEchoFirst avoids repeats: with 12 cases the loop covers 10 and 11,
    // not 3 to 11.
    for (std::int32_t k = std::max(kEchoFirst, count_ - kEchoLast); k < count_; ++k) out.push_back((*this)[k]);
    return out;
}

}  // namespace polychoric
