#pragma once
#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QSet>

class VoiceBoxDriver;
class VoiceBoxLibrary;

// Carries the box's events from the library's thread to the main thread. The library calls a
// plain C callback on its own thread; the callback only copies the record and posts it to the
// main object, where this hook (an event filter on that object) hands it to
// VoiceBoxDriver::ProcEvent, one at a time and in order. Service code never runs on the
// library's thread.
class VoiceBoxEventHook : public QObject {
    Q_OBJECT
public:
    // The posted event's type; 3024 is the box's event number.
    static const QEvent::Type kEventType;

    VoiceBoxEventHook(VoiceBoxLibrary& library, VoiceBoxDriver& driver, QObject* parent = nullptr);
    ~VoiceBoxEventHook() override;

    // Hooks the main object: events posted to it from now on reach ProcEvent.
    void Init(QObject* mainObject);
    // Sends the channel's events to the hook's callback.
    bool subscribe(int channel);
    // Unsubscribes, unhooks and drops every event not yet handled: after this the box counts as
    // closed and nothing of it reaches the driver.
    void ShutDown();
    bool hooked() const { return mHooked; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void HookZp(QObject* mainObject);
    void UnHookZp();

    VoiceBoxLibrary& mLibrary;
    VoiceBoxDriver& mDriver;
    QPointer<QObject> mMainObject;
    QSet<int> mChannels;
    quint64 mGeneration = 0;
    bool mHooked = false;
};
