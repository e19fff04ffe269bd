// cProgressPhase: the progress window of one phase of a long command. It opens the window
// with a title and a range of steps, shows one line of text per step, lets the window
// handle its events (Cancel, Escape) and closes the window when the phase ends.
#pragma once
#include <memory>
#include <string>

#include "app/desktop.h"

namespace quillon {

class cProgressPhase {
public:
    // A window titled title for steps 0 to range, one at a time. smooth is passed on to
    // the window (a continuous bar rather than segments, where the window tells them apart).
    cProgressPhase(cDesktop& desktop, const std::string& title, int range, bool smooth = false);
    // Closes the window.
    ~cProgressPhase();
    cProgressPhase(const cProgressPhase&) = delete;
    cProgressPhase& operator=(const cProgressPhase&) = delete;

    // The next step: false when the user has cancelled (nothing more is shown then);
    // otherwise moves the bar one step, lets the window handle its events, shows text and
    // returns true. A Cancel pressed while the events are handled is seen by the next Step
    // or by Cancelled().
    bool Step(const std::string& text);
    bool Cancelled() const;

private:
    std::unique_ptr<cProgress> m_window;
};

}  // namespace quillon
