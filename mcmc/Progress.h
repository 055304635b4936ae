#pragma once
// How a chain reports progress, as events with values, so that the same
// chain serves a window, a terminal display or nothing; each display builds
// its own text from them. A chain creates its display on the thread that
// runs it and uses it only there.

#include <cstdint>
#include <memory>
#include <string>

namespace MyMCMC {

// Which chain of which pair a display belongs to.
struct ChainLabel {
    std::int32_t i = 0, j = 0;  // the pair's variables, from 0
    bool adaptive = false;      // an adaptive chain, or else a main chain
    std::int32_t chain = 0;     // main chain 0..3
    std::int32_t chk_adap = 0;  // adaptive chain: the stage's chk_adap when it began
    std::int32_t cnt_adap = 0;  // adaptive chain: its number, from 1
};

class ProgressDisplay {
public:
    virtual ~ProgressDisplay() = default;  // closes the display
    // The chain has begun; it runs total iterations. header is its hstr, the
    // text its progress window shows above the messages.
    virtual void Started(const ChainLabel& label, const std::string& header, std::int32_t total) = 0;
    // Iteration done of total is about to run (every 200 iterations, from 0).
    virtual void Advanced(std::int32_t done, std::int32_t total) = 0;
    // Lets the display handle its pending events.
    virtual void ProcessEvents() {}
};

class ProgressFactory {
public:
    virtual ~ProgressFactory() = default;
    // Called on the chain's own thread; may return nullptr for no display.
    // Several threads may call it at once.
    virtual std::unique_ptr<ProgressDisplay> Create() = 0;
};

}  // namespace MyMCMC
