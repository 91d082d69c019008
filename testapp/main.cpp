// Ostrelle: the program with which a technician exercises OPOS devices through the project's
// control objects. The main window is the start; SIGINT and SIGTERM unload it as Exit does
// (devices closed, exit status 0).
#include "platform/termination.h"
#include "testapp/App.h"
#include "testapp/Controls.h"
#include "testapp/Prompter.h"
#include "testapp/frm_Sample.h"

#include <QApplication>
#include <QSocketNotifier>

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
        plat::TakeTerminationSignal();
        app.Main().Unload();
    });

    app.Main().show();
    return application.exec();
}
