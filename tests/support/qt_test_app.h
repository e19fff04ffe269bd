// The one QApplication of the widget tests, made on first use (tests/ui only).
#pragma once
#include <QApplication>

namespace quillon::test {
inline QApplication& QtTestApp() {
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) return *app;
    static int argc = 1;
    static char name[] = "quillon_ui_tests";
    static char* argv[] = {name, nullptr};
    // Never destroyed: tearing it down in exit handlers, after the test devices are gone,
    // crashes inside Qt.
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}
}  // namespace quillon::test
