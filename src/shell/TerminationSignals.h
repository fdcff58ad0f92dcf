// Turns SIGTERM, SIGINT and SIGHUP into an orderly end of the event loop, so a desktop logout or a kill runs
// the normal shutdown with its save. The signal handler only writes one byte to a pipe; everything else runs
// on the GUI thread.
#pragma once

#include <QObject>

class QSocketNotifier;

class TerminationSignals : public QObject
{
    Q_OBJECT

public:
    // Installs the handlers; on the first signal the application's event loop is asked to quit.
    explicit TerminationSignals(QObject* ip_parent = nullptr);
    ~TerminationSignals() override;
    bool IsInstalled() const { return mp_notifier != nullptr; }
    // A signal arrived. One that came while start-up's modal dialogs ran ended only their loops, and the
    // main loop, started later, would never see it.
    bool QuitRequested() const { return m_quitRequested; }
    // A signal arrived, read without the event loop: start-up's long steps run before the loop does and ask
    // this between their parts. Safe from any thread.
    static bool Arrived();

private:
    void OnSignalByte();

    QSocketNotifier* mp_notifier = nullptr;
    bool m_quitRequested = false;
};
