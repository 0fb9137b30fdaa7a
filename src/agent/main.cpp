#include "agent/hamrist_main.h"
#include "platform/application.h"
#include "platform/close_signals.h"

#include <QApplication>

#include <clocale>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    // First of all: from here on a close signal is kept until the window
    // can act on it, whatever the process is doing.
    platform::CloseSignals::Install();
    // Unattended on a server: without a display, or with one that cannot be
    // reached, run on the offscreen platform; Qt's own chatter stays off
    // standard error.
    platform::ChooseQtPlatform();
    platform::KeepQtMessagesOffStandardError();

    // The job file path is taken byte for byte, unchanged. Qt sees only the
    // program's name: it would take arguments such as "-style" or "-reverse"
    // for its own options and remove them before they reach the job.
    std::vector<std::string> arguments(argv + 1, argv + argc);
    int qtArgc = argc > 0 ? 1 : 0;
    // The event loop runs on Qt's own Unix dispatcher rather than GLib's:
    // GLib's wakes itself through its eventfd for every posted event and
    // every change of a socket notifier (about ten system calls per file
    // of a transfer), and its set-up is a noticeable part of the start.
    // The choice is made when the application is created; processes
    // started later inherit the environment as it was.
    const bool dispatcherChosen = qEnvironmentVariableIsSet("QT_NO_GLIB");
    if (!dispatcherChosen)
        qputenv("QT_NO_GLIB", "1");
    QApplication qtApp(qtArgc, argv);
    if (!dispatcherChosen)
        qunsetenv("QT_NO_GLIB");
    std::setlocale(LC_TIME, "");
    QApplication::setQuitOnLastWindowClosed(false);

    platform::Application app;
    app.setTitle("File Transfer Agent...");
    // Watching before the window exists, so that a signal while its
    // creation shows a message box closes the box.
    platform::CloseSignals closeSignals;

    {
        agent::THamristMain window(app, std::move(arguments));
        closeSignals.setOnClose([&window] { window.close(); });
        window.show();
        QApplication::exec();
        closeSignals.setOnClose(nullptr);
    }
    return 0;
}
