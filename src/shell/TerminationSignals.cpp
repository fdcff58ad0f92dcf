/*
 * Carries a signal from the handler to the event loop through a pipe: the handler sets a flag and
 * writes a byte, the notifier wakes OnSignalByte, and that ends the loop. The pipe and flag are
 * file-level because a signal handler gets no object, so one instance at a time can own them.
 */
#include "shell/TerminationSignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace
{

int s_pipe[2] = {-1, -1};
volatile std::sig_atomic_t s_arrived = 0;

extern "C" void WriteSignalByte(int)
{
    const int l_savedErrno = errno;
    // Set before the write, so Arrived() answers true even when the pipe is full.
    s_arrived = 1;
    const char l_byte = 1;
    // Async-signal-safe; a full pipe already holds a pending quit.
    [[maybe_unused]] ssize_t l_written = write(s_pipe[1], &l_byte, 1);
    errno = l_savedErrno;
}

} // namespace

TerminationSignals::TerminationSignals(QObject* ip_parent) : QObject(ip_parent)
{
    // On failure no handler is installed and IsInstalled() stays false. Non-blocking ends keep the
    // handler from stalling and let the drain loop finish.
    if (pipe2(s_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    mp_notifier = new QSocketNotifier(s_pipe[0], QSocketNotifier::Read, this);
    connect(mp_notifier, &QSocketNotifier::activated, this, &TerminationSignals::OnSignalByte);
    struct sigaction l_action = {};
    l_action.sa_handler = WriteSignalByte;
    sigemptyset(&l_action.sa_mask);
    l_action.sa_flags = SA_RESTART;
    for (int l_signal : {SIGTERM, SIGINT, SIGHUP})
        sigaction(l_signal, &l_action, nullptr);
}

TerminationSignals::~TerminationSignals()
{
    // Default actions return before the pipe closes, so no later signal writes to a closed
    // descriptor.
    struct sigaction l_action = {};
    l_action.sa_handler = SIG_DFL;
    sigemptyset(&l_action.sa_mask);
    for (int l_signal : {SIGTERM, SIGINT, SIGHUP})
        sigaction(l_signal, &l_action, nullptr);
    delete mp_notifier;
    mp_notifier = nullptr;
    for (int& l_end : s_pipe)
    {
        if (l_end >= 0)
            close(l_end);
        l_end = -1;
    }
}

bool TerminationSignals::Arrived()
{
    return s_arrived != 0;
}

void TerminationSignals::OnSignalByte()
{
    char l_buffer[64];
    // Empties the pipe, so several signals end in one quit.
    while (read(s_pipe[0], l_buffer, sizeof l_buffer) > 0)
    {
    }
    m_quitRequested = true;
    // exit(), not quit(): it ends every running loop, a modal dialog's included, and asks no window first.
    QCoreApplication::exit(0);
}
