// The program's entry: one instance per user, the main window and its start-up, the event loop, and the
// shutdown that the window's destruction runs (also after SIGTERM, SIGINT or SIGHUP).
#include "peers/DescriptorBudget.h"
#include "shell/MainWindow.h"
#include "shell/SingleInstance.h"
#include "shell/TerminationSignals.h"

#include <QApplication>

#ifdef QUORVANE_LOOPBACK_CONTROL
#include "LoopbackControl.h"
#endif

#include <memory>

int main(int argc, char* argv[])
{
    // Every peer socket, shared file and transfer takes a descriptor; the soft default is far below what the
    // system grants.
    RaiseDescriptorLimit();
    QApplication l_application(argc, argv);
    SingleInstance l_instance(QStringLiteral("QuorvaneQt"));
    if (!l_instance.TryLock())
        return 0;

    TerminationSignals l_signals;
    auto lp_window = std::make_unique<MainWindow>();
#ifdef QUORVANE_TEST_SERVER_PORT_VARIABLE
    // Only the test build of the program has this: its compiled host is the loopback address and the test
    // that starts it chooses the port.
    lp_window->SetServerEndpoint(QStringLiteral(QUORVANE_TEST_SERVER_HOST),
                                 quint16(qEnvironmentVariableIntValue(QUORVANE_TEST_SERVER_PORT_VARIABLE)));
#endif
    lp_window->show();
    lp_window->Init();
#ifdef QUORVANE_LOOPBACK_CONTROL
    // End-to-end tests drive this build through its standard input; the program users run has no such door.
    InstallLoopbackControl(lp_window.get());
#endif
    // A signal during start-up, before the event loop could hear it, ends the run without one.
    const int l_result =
        l_signals.QuitRequested() || TerminationSignals::Arrived() ? 0 : l_application.exec();
    lp_window.reset();
    return l_result;
}
