// A line driver that is not the voice box: call control drives a whole call through the two line
// interfaces alone. Adding it takes one registration line, as a new driver under drivers/ would.
#include "qt_app.h"

#include "base/log.h"
#include "base/process_state.h"
#include "base/startup.h"
#include "base/waits.h"
#include "call/call_core.h"
#include "call/call_operations.h"
#include "call/line_driver.h"
#include "call/line_events.h"
#include "host/service.h"

#include <QFile>
#include <QMetaObject>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Device kind of the fake; setting core().deviceKind to it makes the core drive this class.
constexpr auto kFakeKind = static_cast<DeviceKind>(9);

// A telephone line in memory. It notes each operation and reports what a line would: the hook
// change a dial waits for, and the line going idle once a call is hung up. Reports are queued,
// as a device's events arrive from the event loop.
class FakeLineDriver : public LineDriver {
public:
    explicit FakeLineDriver(LineEvents& events)
        : mEvents(events)
    {
    }

    DeviceKind kind() const override { return kFakeKind; }
    bool hasHook() const override { return true; }
    // The opened report is made at once, not queued like the other reports.
    bool open(bool) override
    {
        note(QStringLiteral("open"));
        mOpen = true;
        mEvents.opened(QStringLiteral("fake-1"), 9);
        return true;
    }
    void close() override
    {
        note(QStringLiteral("close"));
        mOpen = false;
    }
    bool isOpen() const override { return mOpen; }
    // The handset is always reported as read, and synchronously.
    bool readHandset() override
    {
        mEvents.handsetRead(true);
        return true;
    }
    // Returns the number exactly as received, so the test sees whatever text the core passed in.
    QString dial(const QString& number) override
    {
        note(QStringLiteral("dial ") + number);
        return number;
    }
    void takeOffHook() override { note(QStringLiteral("off hook")); }
    void putOnHook() override { note(QStringLiteral("on hook")); }
    // In WaitOffHook the reply is offHook; any other state gets lineIdle, which ends the call.
    void hangUp(LineState state) override
    {
        note(QStringLiteral("hang up in ") + QString::number(state));
        if (state == WaitOffHook)
            report([this] { mEvents.offHook(); });
        else
            report([this] { mEvents.lineIdle(); });
    }
    void sendDtmf(const QString& digits) override { note(QStringLiteral("dtmf ") + digits); }
    void connectMicToLine(bool) override {}
    void setSpeakerVolume(int) override {}
    void setMicVolume(int) override {}
    int speakerVolume() override { return 0; }
    int micVolume() override { return 0; }
    // Keeps the path the core chose so the test can check it lies under the record folder; handle
    // 1 is what finishRecording is later expected to receive.
    int startRecording(RecordingKind, QString& path) override
    {
        note(QStringLiteral("record"));
        mRecording = path;
        return 1;
    }
    QString finishRecording(int handle) override
    {
        note(QStringLiteral("finish record ") + QString::number(handle));
        return QString();
    }

    // What the far party does.
    void farAnswers()
    {
        report([this] {
            mEvents.dialFinished();
            mEvents.farAnswered();
        });
    }
    void farHangsUp() { report([this] { mEvents.farHungUp(); }); }

    QStringList operations;
    QString mRecording;

private:
    void note(const QString& operation) { operations << operation; }
    template <class F>
    void report(F event)
    {
        // A queued call on the application object delays the report until the event loop runs,
        // after the current driver method has returned.
        QMetaObject::invokeMethod(QCoreApplication::instance(), event, Qt::QueuedConnection);
    }

    LineEvents& mEvents;
    bool mOpen = false;
};

class FakeLineDriverTest : public ::testing::Test {
protected:
    // The log is flushed and its size noted before the Service starts, so sent() reads only what
    // this test writes; recordings go to a temporary folder and SIP is switched off before the
    // fake is added with the core's own event sink.
    void SetUp() override
    {
        ensureQtApp();
        ensureDayLog();
        processState().quitting = false;
        startupBeforeStart().aiMode = false;
        DayLog::instance().flush();
        logStart = QFile(DayLog::instance().path()).size();
        service = std::make_unique<Service>();
        service->values().line.recordFolder = records.path();
        service->setSipActive(false);
        // The core takes ownership; fake is a plain pointer into it, valid while service lives.
        fake = &core().addDriver(std::make_unique<FakeLineDriver>(core().lineEvents()));
    }

    CallCore& core() { return service->callCore(); }
    int state() { return core().m().mState; }
    bool waitForState(int wanted)
    {
        // Waits up to 5000 ms of event-loop time, then reads the state again because the wait may
        // have ended on its bound.
        interruptibleWait(5000, [&] { return state() == wanted; });
        return state() == wanted;
    }
    // The lines this test sent to the clients.
    QString sent() const
    {
        // Flushing first puts buffered lines into the file; reading starts at logStart and keeps
        // only the lines that contain "NotifyClient:".
        DayLog::instance().flush();
        QFile file(DayLog::instance().path());
        file.open(QIODevice::ReadOnly);
        file.seek(logStart);
        QStringList lines;
        for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
            if (line.contains(QLatin1String("NotifyClient:")))
                lines << line;
        }
        return lines.join(QLatin1Char('\n'));
    }

    QTemporaryDir records;
    qint64 logStart = 0;
    std::unique_ptr<Service> service;
    FakeLineDriver* fake = nullptr;
};

} // namespace

TEST_F(FakeLineDriverTest, ACallIsDialledAnsweredRecordedAndEndedByTheFarParty)
{
    // Choosing the fake's kind makes driver() return the fake.
    core().deviceKind = kFakeKind;
    ASSERT_TRUE(core().driver().open(true));
    core().ops().DoSetReady();
    ASSERT_EQ(state(), Ready);

    // The dash is gone by the time dial is called: "100-86" reaches the driver as "10086".
    core().ops().CallTo(QStringLiteral("100-86"));
    ASSERT_TRUE(waitForState(Offhook));
    EXPECT_TRUE(fake->operations.contains(QStringLiteral("dial 10086"))) << fake->operations.join(QLatin1Char('|')).toStdString();

    fake->farAnswers();
    ASSERT_TRUE(waitForState(Conversation));
    EXPECT_TRUE(fake->operations.contains(QStringLiteral("record")));
    EXPECT_TRUE(fake->mRecording.startsWith(records.path())) << fake->mRecording.toStdString();
    // Recording starts after the far party answers, and the clients are told with an onStartRecord
    // event naming the dialled number.
    EXPECT_TRUE(sent().contains(QStringLiteral("\"route\":\"onStartRecord\", \"code\":200, \"body\":{\"from\":\"00000000000\", \"to\":\"10086\""))) << sent().toStdString();

    fake->farHangsUp();
    ASSERT_TRUE(waitForState(Ready));
    // The far hang-up reaches the driver as hangUp in the Conversation state, and the recording
    // handle 1 from startRecording is finished.
    EXPECT_TRUE(fake->operations.contains(QStringLiteral("hang up in %1").arg(Conversation)));
    EXPECT_TRUE(fake->operations.contains(QStringLiteral("finish record 1")));
    EXPECT_TRUE(sent().contains(QStringLiteral("\"route\":\"onRecorded\", \"code\":200, \"body\":{\"from\":\"00000000000\", \"to\":\"10086\""))) << sent().toStdString();
    // The dialled number is cleared once the call has ended.
    EXPECT_TRUE(core().m().mDialNumber.isEmpty());
}
