#pragma once
// How a front end without windows ends a run: the message on stderr and the
// exit status (0 finished, 1 faulty codes, 2 stopped).

#include <cstdio>

#include "run/RunSequence.h"

namespace polychoric {

inline int EndRun(const RunOutcome& outcome, const char* program) {
    switch (outcome.status) {
        case RunStatus::Finished:
            std::fprintf(stderr, "%s\n", outcome.message.c_str());
            return 0;
        case RunStatus::DataErrors:
            std::fprintf(stderr, "%s\n", outcome.message.c_str());
            return 1;
        case RunStatus::Stopped:
        default:
            std::fprintf(stderr, "%s: %s\n", program, outcome.message.c_str());
            return 2;
    }
}

}  // namespace polychoric
