// quillon: the window. Placeholder until the main window exists.
#include <QApplication>
#include <QLabel>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QLabel label("Quillon");
    label.show();
    return app.exec();
}
