// Ostrelle: the program with which a technician exercises OPOS devices through the project's
// control objects. The main window is the start; SIGINT and SIGTERM unload it as Exit does
// (devices closed, exit status 0). With $OSTRELLE_SHOTS naming a folder, SIGUSR1 writes a picture of
// each open window there (<window>.png).
#include "platform/termination.h"
#include "testapp/App.h"
#include "testapp/Controls.h"
#include "testapp/Prompter.h"
#include "testapp/frm_Sample.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QSocketNotifier>
#include <QWidget>

#include <csignal>
#include <cstdio>

namespace {

// Each visible window as it looks now, named by its object name.
void WriteShots(const QString& folder)
{
    QDir().mkpath(folder);
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (!w->isVisible())
            continue;
        const QString name = w->objectName().isEmpty() ? QString(w->metaObject()->className()) : w->objectName();
        const QString file = QDir(folder).filePath(name + ".png");
        const bool ok = w->grab().save(file);
        std::fprintf(stderr, "Ostrelle: %s %s\n", ok ? "wrote" : "could not write", qPrintable(file));
    }
}

} // namespace

int main(int argc, char** argv)
{
    const int terminationFd = plat::WatchTermination(); // before any thread starts
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Ostrelle"));
    QApplication::setQuitOnLastWindowClosed(false); // the main window's unload ends the program

    OposControls controls;
    Prompter prompter;
    App app(controls, prompter);

    QSocketNotifier termination(terminationFd, QSocketNotifier::Read);
    termination.setEnabled(terminationFd >= 0);
    QObject::connect(&termination, &QSocketNotifier::activated, &app.Main(), [&app] {
        if (plat::TakeTerminationSignal() == SIGUSR1) {
            if (!qEnvironmentVariableIsEmpty("OSTRELLE_SHOTS"))
                WriteShots(qEnvironmentVariable("OSTRELLE_SHOTS"));
            return;
        }
        app.Main().Unload();
    });

    app.Main().show();
    return application.exec();
}
