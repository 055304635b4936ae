#pragma once
// Runs a check once on every instruction-set path this processor can
// execute, each forced in turn; the path in use before is restored after.

#include <gtest/gtest.h>

#include "SimdPath.h"

template <class Check>
void OnEverySimdPath(Check check) {
    struct Restore {
        cmmn::SimdPath before = cmmn::CurrentSimdPath();
        ~Restore() { cmmn::SetSimdPath(before); }
    } restore;
    for (cmmn::SimdPath path : {cmmn::SimdPath::Avx512, cmmn::SimdPath::Avx2, cmmn::SimdPath::Sse2, cmmn::SimdPath::Scalar}) {
        if (!cmmn::SimdPathAvailable(path)) continue;
        SCOPED_TRACE(cmmn::SimdPathName(path));
        cmmn::SetSimdPath(path);
        ASSERT_EQ(cmmn::CurrentSimdPath(), path);
        check();
    }
}
