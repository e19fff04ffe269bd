// cProgressPhase: the progress window of one phase of a long command. It is created with
// its title and the range 0 to range (step 1), stepped once per item with that item's line
// of text (events are pumped in between, which is how Cancel and Escape reach the command),
// and destroyed when the phase ends: by Close, or when the object goes out of scope, so a
// phase that ends by an exception still closes its window before the error is shown.
#pragma once
#include <memory>
#include <string>

#include "app/desktop.h"

namespace quillon {

class cProgressPhase {
public:
    // segmented: a bar of blocks; otherwise a continuous one.
    cProgressPhase(cDesktop& desktop, const std::string& title, int range, bool segmented);
    ~cProgressPhase();
    cProgressPhase(const cProgressPhase&) = delete;
    cProgressPhase& operator=(const cProgressPhase&) = delete;

    // Steps the bar, pumps events and shows text. False when the user has cancelled.
    bool Step(const std::string& text);
    // Whether the user cancelled; stays true once set. Commands test it before each item.
    bool Cancelled() const;
    // Destroys the window now; later calls do nothing, Cancelled still answers.
    void Close();

private:
    std::unique_ptr<cProgress> m_window;
    bool m_cancelled = false;  // kept for after Close
};

}  // namespace quillon
