// quillon: the window. Builds the application, the settings store and the main window,
// opens the file named on the command line (or the last file, when the option asks for
// it), and ends when the window closes.
#include <QApplication>
#include <QDir>
#include <QFileInfo>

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
    // A file named on the command line is shown with its full path, as a chosen file is.
    std::string file;
    if (args.size() > 1) file = QDir::toNativeSeparators(QFileInfo(args.at(1)).absoluteFilePath()).toStdString();
    window.Setup(file);
    return app.exec();
}
