#pragma once
// The commit's journal, beside the report while the commit runs.

#include <sys/types.h>

#include <string>

namespace polychoric {

inline constexpr char kJournalMark[] = "polychoric journal\n";
// The journal's state, the byte after its mark: R (to be rolled back when
// found) until everything is in place, then C (only the earlier files left
// to remove).
inline constexpr off_t kJournalState = sizeof kJournalMark - 1;

// A commit's journal: each of its lines "move TEMPDEV TEMPINO EARLIERINO FROM
// TO ASIDE" (FROM "-" for an earlier file to remove, ASIDE "-" where there was
// none). Found with its process gone (its flock free), it is rolled back
// (state R: all earlier files back) or finished (state C), and removed.
void recoverJournal(const std::string& path, dev_t dev, ino_t ino);

}  // namespace polychoric
