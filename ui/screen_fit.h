// The size a window opens with, kept within the screen it is on.
//
// The windows are laid out for a client area of a fixed size, and may not be made smaller
// than that. On a small screen, or at a large scale factor (200% on a 1600 x 1000 screen),
// that size does not fit: the window then opens at the size of the screen's free area, and
// that is also its smallest size, so that no part of it lies off the screen and none of its
// controls is out of reach. Its layout is the same rule at the size it gets.
#pragma once
#include <QSize>

class QWidget;

namespace quillon {

// The room the screen of window has for it: the screen's free area (without panels) less the
// window's frame (as it is once shown; an allowance for title bar and borders before that).
QSize ScreenRoom(const QWidget* window);

// Resizes window to wanted and makes wanted its smallest size, both cut to ScreenRoom.
// Returns the size it was given.
QSize FitToScreen(QWidget* window, QSize wanted);

}  // namespace quillon
