/*
 * Checks that Jump2toj(j) moves the generator forward by 2^j steps. Small jumps are compared with
 * real stepping, large ones with two jumps of half the length, and the jump by 2^100 with states
 * computed independently. Default-constructed generators start from the same state, which is what
 * makes the comparisons valid.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "RNP2to191.h"
#include "SameState.h"

namespace {

using rnp2to191::RNP2to191;

// Exponent 0 leaves the state alone; it is not a jump of 2^0 = 1 step.
TEST(Jump, NonPositiveExponentsDoNothing) {
    RNP2to191 g, ref;
    g.Jump2toj(0);
    EXPECT_TRUE(sameState(g, ref));
    g.Jump2toj(-3);
    EXPECT_TRUE(sameState(g, ref));
}

TEST(Jump, SmallJumpsEqualStepping) {
    for (int j = 1; j <= 12; ++j) {
        SCOPED_TRACE(j);
        RNP2to191 jumped, stepped;
        jumped.Jump2toj(j);
        for (int i = 0; i < (1 << j); ++i) stepped.uni();
        EXPECT_TRUE(sameState(jumped, stepped));
        EXPECT_EQ(jumped.uni(), stepped.uni());
    }
}

// Also across the end of the matrices kept for the process (below 2^192),
// where the jump squares its own.
TEST(Jump, TwoJumpsEqualOneOfTheNextPower) {
    // Since 2^j + 2^j = 2^(j+1), j = 191 compares two jumps by a kept matrix with one jump just
    // past the end of them.
    for (int j : {37, 100, 190, 191, 200}) {
        SCOPED_TRACE(j);
        RNP2to191 twice, once;
        twice.Jump2toj(j);
        twice.Jump2toj(j);
        once.Jump2toj(j + 1);
        EXPECT_TRUE(sameState(twice, once));
    }
}

TEST(Jump, ChainStreamsMatchExactMatrixPower) {
    // States after n * 2^100 steps, from an exact big-integer matrix power
    // (tools/reference/mrg32k3a_reference.py); newest value first.
    struct State {
        std::array<std::int64_t, 3> c1, c2;
    };
    constexpr std::array<State, 4> kStates = {{
        {{650867096, 1618190234, 1893178227}, {730148091, 871497593, 559115736}},
        {{3000125936, 776714347, 3073084555}, {4145425573, 291596750, 905589502}},
        {{186663683, 1208329322, 3151355576}, {2126620026, 3706995811, 1308835236}},
        {{2765038260, 638800524, 1617638405}, {3446728839, 1140571429, 3864246385}},
    }};
    RNP2to191 g;
    // The generator is not reset between rows, so row n is reached by n jumps in a chain and an
    // error in one carries into the next.
    for (const State& s : kStates) {
        g.Jump2toj(100);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(g.x1[i], s.c1[i]);
            EXPECT_EQ(g.x2[i], s.c2[i]);
        }
    }
}

}  // namespace
