/*
 * Cuts a wanted window size to what its screen can hold: FitToScreen takes the limit from
 * ScreenRoom, which subtracts a measured or an assumed frame from the screen's available area.
 */
#include "ui/screen_fit.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace quillon {

namespace {
// Title bar and borders of a window that has not been shown yet, in logical pixels.
constexpr int kFrameAllowanceW = 16;
constexpr int kFrameAllowanceH = 48;
}  // namespace

QSize ScreenRoom(const QWidget* window) {
    const QScreen* screen = window ? window->screen() : nullptr;
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    QSize room = screen->availableGeometry().size();
    QSize frame(kFrameAllowanceW, kFrameAllowanceH);
    if (window && window->isVisible()) {
        const QSize shown = window->frameGeometry().size() - window->size();
        // A visible window whose frame adds nothing in either direction keeps the allowance.
        if (shown.width() > 0 || shown.height() > 0) frame = shown;
    }
    // A free area of 800 x 500 less the allowance leaves 784 x 452.
    room -= frame;
    return room.expandedTo(QSize(200, 150));
}

QSize FitToScreen(QWidget* window, QSize wanted) {
    const QSize fitted = wanted.boundedTo(ScreenRoom(window));
    // The minimum goes first, because resize cannot go below an older, larger minimum.
    window->setMinimumSize(fitted);
    window->resize(fitted);
    return fitted;
}

}  // namespace quillon
