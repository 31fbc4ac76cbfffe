/*
 * Delivers SIGTERM and SIGINT to the event loop through a self-pipe. The handler writes the
 * signal's number as one byte into a non-blocking pipe, a socket notifier on the read end calls
 * drain, and drain emits stopRequested once for each byte read. The destructor restores default
 * handling before it closes the pipe, so a late signal cannot write to a closed descriptor.
 */
#include "platform/stop_signals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace platform {

namespace {
// The handler may only do async-signal-safe work: it writes the signal number into a pipe whose
// other end the event loop watches.
int gPipe[2] = {-1, -1};

void onStopSignal(int sig)
{
    // errno is saved and restored because write may change it under the interrupted code.
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(sig);
    [[maybe_unused]] const ssize_t written = write(gPipe[1], &byte, 1);
    errno = savedErrno;
}

constexpr int kStopSignals[] = {SIGTERM, SIGINT};
} // namespace

StopSignals::StopSignals(QObject* parent)
    : QObject(parent)
{
    if (pipe2(gPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    mNotifier = new QSocketNotifier(gPipe[0], QSocketNotifier::Read, this);
    connect(mNotifier, &QSocketNotifier::activated, this, &StopSignals::drain);
    struct sigaction sa{};
    sa.sa_handler = onStopSignal;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    for (int sig : kStopSignals)
        sigaction(sig, &sa, nullptr);
}

StopSignals::~StopSignals()
{
    if (gPipe[0] < 0)
        return;
    for (int sig : kStopSignals)
        signal(sig, SIG_DFL);
    close(gPipe[0]);
    close(gPipe[1]);
    gPipe[0] = gPipe[1] = -1;
}

void StopSignals::drain()
{
    unsigned char byte = 0;
    while (read(gPipe[0], &byte, 1) == 1)
        emit stopRequested(byte == SIGINT ? QStringLiteral("SIGINT") : QStringLiteral("SIGTERM"));
}

} // namespace platform
