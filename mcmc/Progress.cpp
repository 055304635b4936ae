/*
 * Turns a chain's label into header text, three lines for an adaptive chain and two for a main
 * one.
 */
#include "Progress.h"

namespace MyMCMC {

std::string ChainHeader(const ChainLabel& label) {
    const std::string pair = "For Var-" + std::to_string(label.i) + " and Var-" + std::to_string(label.j);
    // An adaptive label's chain number is ignored, as are a main label's chk_adap and cnt_adap.
    if (label.adaptive)
        return pair + "\nAdaptive stage...chk_adap = " + std::to_string(label.chk_adap) +
               "\ncnt_adap = " + std::to_string(label.cnt_adap);
    return pair + "\nMain MCMC-" + std::to_string(label.chain);
}

}  // namespace MyMCMC
