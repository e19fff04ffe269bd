/*
 * Ties a progress window to the life of one object: the constructor creates it and sets its range,
 * Step advances it, and the destructor destroys it even when a phase is left early.
 */
#include "app/progress_phase.h"

namespace quillon {

cProgressPhase::cProgressPhase(cDesktop& desktop, const std::string& title, int range, bool smooth)
    : m_window(desktop.NewProgress()) {
    m_window->Create(title, smooth);
    m_window->SetRange(0, range, 1);
}

cProgressPhase::~cProgressPhase() { m_window->Destroy(); }

bool cProgressPhase::Step(const std::string& text) {
    if (m_window->IsCancelled()) return false;
    m_window->Step();
    m_window->PumpEvents(true);
    m_window->SetText(text);
    return true;
}

bool cProgressPhase::Cancelled() const { return m_window->IsCancelled(); }

}  // namespace quillon
