#pragma once

#include "RNP2to191.h"

// Whether two generators hold the same state (the scratch values aside).
inline bool sameState(const rnp2to191::RNP2to191& a, const rnp2to191::RNP2to191& b) {
    for (int i = 0; i < 3; ++i)
        if (a.x1[i] != b.x1[i] || a.x2[i] != b.x2[i]) return false;
    return true;
}
