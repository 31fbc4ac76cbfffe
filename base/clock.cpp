#include "base/clock.h"

#include <QDateTime>
#include <QElapsedTimer>

int32_t unixNow()
{
    // The local wall-clock fields read as if they were UTC: clients expect local time.
    const QDateTime local = QDateTime::currentDateTime();
    const QDateTime asUtc(local.date(), local.time(), Qt::UTC);
    const uint32_t wrapped = static_cast<uint32_t>(asUtc.toSecsSinceEpoch());
    return static_cast<int32_t>(wrapped);
}

int32_t tickNow()
{
    QElapsedTimer timer;
    timer.start();
    const uint32_t u = static_cast<uint32_t>(timer.msecsSinceReference());
    if (u >= 0x80000000u)
        return static_cast<int32_t>(u - 2147483647u);
    return static_cast<int32_t>(u);
}
