// quillon: the window. Builds the application, the settings store and the main window,
// opens the file named on the command line (or the last file, when the option asks for
// it), and ends when the window closes.
#include <QApplication>

#include "ui/main_dialog.h"
#include "ui/qt_desktop.h"
#include "ui/qt_settings.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Dunmere"));
    QCoreApplication::setApplicationName(QStringLiteral("Quillon"));

    quillon::cQtSettings settings;
    quillon::cQtDesktop desktop(settings);
    quillon::cMainDialog window(desktop);
    desktop.SetOwner(&window);
    window.show();

    const QStringList args = QCoreApplication::arguments();
    window.Setup(args.size() > 1 ? args.at(1).toStdString() : std::string());
    return app.exec();
}
