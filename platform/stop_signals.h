#pragma once
#include <QObject>
#include <QString>

class QSocketNotifier;

namespace platform {

// Turns the operating system's requests to stop (SIGTERM from a service manager, SIGINT from
// Ctrl+C) into a Qt signal delivered on the event loop, where the normal closing steps can run.
// Only one instance may exist.
class StopSignals : public QObject {
    Q_OBJECT
public:
    explicit StopSignals(QObject* parent = nullptr);
    ~StopSignals() override;

signals:
    // name: "SIGTERM" or "SIGINT".
    void stopRequested(const QString& name);

private:
    void drain();
    QSocketNotifier* mNotifier = nullptr;
};

} // namespace platform
