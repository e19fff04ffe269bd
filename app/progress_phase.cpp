#include "app/progress_phase.h"

namespace quillon {

cProgressPhase::cProgressPhase(cDesktop& desktop, const std::string& title, int range, bool segmented)
    : m_window(desktop.NewProgress()) {
    m_window->Create(title, !segmented);
    m_window->SetRange(0, range, 1);
}

cProgressPhase::~cProgressPhase() { Close(); }

bool cProgressPhase::Step(const std::string& text) {
    if (!m_window) return !m_cancelled;
    m_window->Step();
    m_window->PumpEvents(true);
    m_window->SetText(text);
    return !Cancelled();
}

bool cProgressPhase::Cancelled() const { return m_window ? m_window->IsCancelled() : m_cancelled; }

void cProgressPhase::Close() {
    if (!m_window) return;
    m_cancelled = m_window->IsCancelled();
    m_window->Destroy();
    m_window.reset();
}

}  // namespace quillon
