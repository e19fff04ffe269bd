// Helpers of the window tests: one application object for the whole run, and a way to act
// on a modal dialog once it is up.
#pragma once
#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <functional>

namespace quillon::test {

inline QApplication& App() {
    static int argc = 1;
    static char name[] = "quillon_ui_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(argc, argv);
    }();
    return *app;
}

// Runs act on the next modal dialog as soon as it is shown (polled from the event loop).
inline void WhenModal(std::function<void(QWidget*)> act) {
    auto* timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        QWidget* w = QApplication::activeModalWidget();
        if (!w) return;
        timer->stop();
        timer->deleteLater();
        act(w);
    });
    timer->start();
}

}  // namespace quillon::test
