/*
 * Runs named handlers after a delay on the event loop: registerEntry binds a name to a handler,
 * DeferCall gives the name a reusable single-shot timer and the entry text to run, and fire splits
 * that text at the separator into a handler name and its arguments. A name keeps its slot for the
 * life of the queue, so deferring it again replaces the text and restarts the delay.
 */
#include "link/deferred_queue.h"

#include "base/log.h"

#include <QTimer>

DeferredQueue::DeferredQueue(QObject* parent)
    : QObject(parent)
{
    // Takes index 0, so a lookup that returns 0 can only mean the name has no slot yet.
    mTimers.emplace_back();
}

DeferredQueue::~DeferredQueue() = default;

void DeferredQueue::registerEntry(const QString& name, Handler handler)
{
    mHandlers.insert(name, std::move(handler));
}

QString DeferredQueue::entryText(const QString& name, const QStringList& args)
{
    QString text = name;
    for (const QString& arg : args)
        text += QLatin1String(kSeparator) + arg;
    return text;
}

void DeferredQueue::DeferCall(const QString& name, const QString& text, int delayMs)
{
    int index = mNames.value(name, 0);
    if (index == 0) {
        index = static_cast<int>(mTimers.size());
        auto* timer = new QTimer(this);
        timer->setSingleShot(true);
        timer->setTimerType(Qt::PreciseTimer);
        connect(timer, &QTimer::timeout, this, [this, index] { fire(index); });
        mTimers.push_back({timer, QString()});
        mNames.insert(name, index);
    }
    Slot& slot = mTimers[static_cast<size_t>(index)];
    slot.tag = text;
    slot.timer->start(delayMs);
}

void DeferredQueue::CancelDeferred(const QString& name)
{
    const int index = mNames.value(name, 0);
    if (index > 0)
        mTimers[static_cast<size_t>(index)].timer->stop();
}

void DeferredQueue::CancelAllDeferred()
{
    for (auto it = mNames.cbegin(); it != mNames.cend(); ++it)
        mTimers[static_cast<size_t>(it.value())].timer->stop();
}

bool DeferredQueue::isPending(const QString& name) const
{
    const int index = mNames.value(name, 0);
    return index > 0 && mTimers[static_cast<size_t>(index)].timer->isActive();
}

void DeferredQueue::runNow(const QString& name)
{
    if (isPending(name))
        fire(mNames.value(name));
}

void DeferredQueue::fire(int index)
{
    Slot& slot = mTimers[static_cast<size_t>(index)];
    slot.timer->stop();
    // "play|--|a.wav|--|True" gives the handler "play" with the arguments ["a.wav", "True"]; the
    // handler is found by the text's first part, not by the slot's name.
    QStringList parts = slot.tag.split(QLatin1String(kSeparator));
    const QString name = parts.takeFirst();
    const auto handler = mHandlers.constFind(name);
    if (handler == mHandlers.cend()) {
        showMsg(QStringLiteral("延后调用配置错误"), true);
        return;
    }
    // Copy: the handler may register or replace entries while it runs.
    Handler run = handler.value();
    run(parts);
}
