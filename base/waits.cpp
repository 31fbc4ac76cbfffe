#include "base/waits.h"

#include "base/process_state.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

void interruptibleWait(int ms, const std::function<bool()>& interrupted)
{
    if (!QCoreApplication::instance())
        return;
    QDeadlineTimer deadline(ms > 0 ? ms : 0);
    // The wake-up timer makes WaitForMoreEvents return at the deadline even when nothing else
    // happens; the loop never spins.
    QTimer wake;
    wake.setSingleShot(true);
    wake.setTimerType(Qt::PreciseTimer);
    wake.start(ms > 0 ? ms : 0);
    while (!deadline.hasExpired() && !processState().quitting) {
        if (interrupted && interrupted())
            return;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
}

void pumpWait(int ms)
{
    interruptibleWait(ms, {});
}

void letPendingRun()
{
    if (QCoreApplication::instance())
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}
