#pragma once
// How a chain reports progress, so that the same chain serves a window, a
// terminal display or nothing. A chain creates its display on the thread that
// runs it and uses it only there.

#include <memory>
#include <string>

namespace MyMCMC {

class ProgressDisplay {
public:
    virtual ~ProgressDisplay() = default;  // closes the display
    // The header; shown in front of every later message, followed by ": ".
    virtual void SetMsg(const std::string& header) = 0;
    // Replaces the message after the header.
    virtual void ShowMessage(const std::string& message) = 0;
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
