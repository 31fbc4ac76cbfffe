#pragma once
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

class QTimer;

// Named one-shot calls run on the main thread a few milliseconds later. A newer entry of a name
// replaces the pending one and restarts its delay.
class DeferredQueue : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kSeparator = "|--|";
    // Delay, in ms, of work a request defers. The reply is written before the handler returns,
    // so the next turn of the event loop already runs after it; a longer delay only makes a
    // makeCall's INVITE leave later.
    static constexpr int kAfterReply = 0;
    using Handler = std::function<void(const QStringList& args)>;

    explicit DeferredQueue(QObject* parent = nullptr);
    ~DeferredQueue() override;

    // Makes a name runnable; entries of names without a handler report a configuration error.
    void registerEntry(const QString& name, Handler handler);

    void DeferCall(const QString& name, const QString& entryText, int delayMs);
    void CancelDeferred(const QString& name);
    void CancelAllDeferred();

    bool isPending(const QString& name) const;
    // Runs the name's pending entry now, as its timer would have.
    void runNow(const QString& name);
    // Builds the entry text: name, then each argument after the separator.
    static QString entryText(const QString& name, const QStringList& args = {});
    static QString boolArg(bool b) { return b ? QStringLiteral("True") : QStringLiteral("False"); }
    static bool argToBool(const QString& text) { return text.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0; }

private:
    void fire(int index);

    struct Slot {
        QTimer* timer = nullptr;
        QString tag;
    };
    // Index 0 is never used for entries; an index stays with its name for the life of the queue.
    std::vector<Slot> mTimers;
    QHash<QString, int> mNames;
    QHash<QString, Handler> mHandlers;
};
