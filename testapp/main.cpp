// Ostrelle: the program with which a technician exercises OPOS devices through the project's
// control objects. The main window is the start; SIGINT and SIGTERM unload it as Exit does
// (devices closed, exit status 0). With $OSTRELLE_SHOTS naming a folder, SIGUSR1 writes a picture of
// each open window there (<window>.png); a folder that another user owns or may write is refused.
// `Ostrelle --shots-folder DIR` makes DIR as the pictures' folder is made (when missing) and judges
// it the same way, then ends: status 0 when the pictures may go there, else 1 with the reason (so
// that scripts/demo --shots needs no rule of its own).
#include "platform/output_folder.h"
#include "platform/termination.h"
#include "testapp/App.h"
#include "testapp/Controls.h"
#include "testapp/Prompter.h"
#include "testapp/frm_Sample.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QPixmap>
#include <QSocketNotifier>
#include <QWidget>

#include <csignal>
#include <cstdio>
#include <string>
#include <string_view>

namespace {

// Opens the pictures' folder, made when missing; false after saying why it is refused.
bool OpenShotsFolder(plat::OutputFolder& out, const std::string& folder)
{
    const std::string fault = out.Open(folder, true);
    if (!fault.empty())
        std::fprintf(stderr, "Ostrelle: not writing pictures: %s\n", fault.c_str());
    return fault.empty();
}

// Each visible window as it looks now, named by its object name. Only into a folder that no other
// user may write (made when missing), each picture through a new file renamed into place: never
// through a link that someone else put there.
void WriteShots(const QString& folder)
{
    plat::OutputFolder out;
    if (!OpenShotsFolder(out, QFile::encodeName(folder).toStdString()))
        return;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (!w->isVisible())
            continue;
        const QString name = w->objectName().isEmpty() ? QString(w->metaObject()->className()) : w->objectName();
        const QString file = QDir(folder).filePath(name + ".png");
        QByteArray png;
        QBuffer buffer(&png);
        const bool ok = buffer.open(QIODevice::WriteOnly) && w->grab().save(&buffer, "PNG") &&
                        out.Write(QFile::encodeName(name + ".png").toStdString(),
                                  std::string_view(png.constData(), static_cast<size_t>(png.size())));
        std::fprintf(stderr, "Ostrelle: %s %s\n", ok ? "wrote" : "could not write", qPrintable(file));
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::string_view(argv[1]) == "--shots-folder") {
        plat::OutputFolder out;
        return OpenShotsFolder(out, argv[2]) ? 0 : 1;
    }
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
