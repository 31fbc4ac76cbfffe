#pragma once
#include "call/device_choice.h"

#include <QObject>
#include <QString>
#include <QTimer>

class CallCore;

// Choosing and opening the line device: on request, from the window's device choice, or after
// repeated line drops.
class DeviceDetection : public QObject {
    Q_OBJECT
public:
    explicit DeviceDetection(CallCore& core);

    // The "checkDevice" request: the device choice, and the wanted serial when not empty.
    void checkDevice(DeviceChoice choice, const QString& serial);
    void optDeviceOpts_Click(DeviceChoice choice);
    void optDeviceOpts_DblClick(DeviceChoice choice);
    bool CheckDevice();
    bool CheckDeviceImp();

    bool guard() const { return mGuard; }
    void setGuard(bool on) { mGuard = on; }
    bool sipAsDevice() const { return mSipAsDevice; }
    void setSipAsDevice(bool on) { mSipAsDevice = on; }

    // The executable's name without extension; "qbox" always detects the voice box.
    static QString executableBaseName();
    // Selects a device choice on the window, which raises its click handler.
    void select(DeviceChoice choice);
    DeviceChoice selected() const { return mSelected; }
    // What detection found or is looking for, as the window shows it.
    const QString& label() const { return mLabel; }

private:
    // While detection runs, a pending check waits this long between tries.
    static constexpr int kStartCheckRetryMs = 500;

    void tmrStartCheckTick();
    void startCheckSoon();

    CallCore& mCore;
    QTimer mStartCheck;
    bool mGuard = false;
    bool mSipAsDevice = false;
    DeviceChoice mSelected = DeviceChoice::All;
    QString mLabel = QStringLiteral("设备未初始化");
};
