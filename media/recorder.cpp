/*
 * Records a conversation's calls under the configured record folder, in one of three ways. On a
 * cloud line the provider records. On a line that records one file, the softphone does. Otherwise
 * each driver channel has its own handles. There are two recordings. The call recording (mRecord
 * fields) is reported by onRecord and speech-timeout events. The whole-conversation recording
 * (mAllRec fields) is reported by the conversation-finish event. In AI mode each call recording is
 * a query file inside a folder for the conversation. DoCallRecord starts recording,
 * DoStopCallRecord ends the call recording and DoStopCallAllRecord ends the whole one.
 */
#include "media/recorder.h"

#include "base/clock.h"
#include "base/log.h"
#include "base/process_state.h"
#include "base/startup.h"
#include "base/waits.h"
#include "base/working_values.h"
#include "call/call_core.h"
#include "call/call_events.h"
#include "call/cloud_calls.h"
#include "call/cloud_line.h"

#include <QDateTime>
#include <QDir>

namespace {

QString flag(bool b)
{
    return b ? QStringLiteral("True") : QStringLiteral("False");
}

QString withSeparator(const QString& folder)
{
    // Accepts either '/' or the native separator at the end, so neither gets doubled.
    if (folder.endsWith(QLatin1Char('/')) || folder.endsWith(QDir::separator()))
        return folder;
    return folder + QDir::separator();
}

} // namespace

Recorder::Recorder(CallCore& core)
    : mCore(core)
{
}

QString Recorder::mRecordFolder() const
{
    return withSeparator(mCore.values().line.recordFolder);
}

int& Recorder::channelRecordHandle()
{
    // Handle 0 means no call recording on that channel. The entry is created on first use.
    return mChannelRecordHandle[mCore.driver().channel()];
}

QString Recorder::nameStem() const
{
    const CallMembers& m = mCore.m();
    // The stem is local time to the second, then "_N_" for robot N in local SIP mode, then "-1-"
    // with a dial number or "-0-" without one, then the far number. For example, robot 3, a dial
    // number and far number 100 give "<time>_3_-1-100".
    QString stem = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd-HH-mm-ss"));
    const int robot = processState().robotIndex;
    if (mCore.values().sip.localSipMode && robot > 0)
        stem += QStringLiteral("_%1_").arg(robot);
    stem += m.mDialNumber.isEmpty() ? QStringLiteral("-0-") : QStringLiteral("-1-");
    stem += m.farNumber();
    return stem;
}

QString Recorder::MakeRecordFileName()
{
    // The folder is created before each name is made, so a deleted or new folder is recreated.
    QDir().mkpath(mRecordFolder());
    return mRecordFolder() + nameStem() + QStringLiteral(".wav");
}

void Recorder::MakeConversationFolder()
{
    const QString conversations = mRecordFolder() + QStringLiteral("conversatons") + QDir::separator();
    // Each conversation gets its own folder, named with the same stem as the recordings.
    mConversationFolder = conversations + nameStem() + QDir::separator();
    QDir().mkpath(mConversationFolder);
}

QString Recorder::MakeQueryFileName()
{
    // Query files are told apart by the current tick count.
    return mConversationFolder + QString::number(tickNow()) + QStringLiteral("-query.wav");
}

void Recorder::DoCallRecord()
{
    CallMembers& m = mCore.m();
    TraceDebug(QStringLiteral("Enter DoCallRecord, mState=") + QString::number(m.mState));
    // Recording needs a conversation, and a second request while recording is ignored.
    if (!m.mInConversation) {
        TraceDebug(QStringLiteral("Leave DoCallRecord, not in conversation, mState=") + QString::number(m.mState));
        return;
    }
    if (mRecording) {
        TraceDebug(QStringLiteral("Leave DoCallRecord, is recording, mRecording=") + flag(mRecording));
        return;
    }
    DoStopDialRecord();
    const bool ai = startup().aiMode;
    // In AI mode with a device, the conversation folder is made once, when none is set. The
    // whole-conversation name is made only when no whole recording is open.
    if (ai && mCore.deviceKind != NoDevice) {
        if (mConversationFolder.isEmpty())
            MakeConversationFolder();
        mRecordFileName = MakeQueryFileName();
        if (mAllRecFileHandle == 0)
            mAllRecFileName = MakeRecordFileName();
    } else {
        mRecordFileName = MakeRecordFileName();
    }
    mRecordStartTime = unixNow();
    mAllRecStartTime = mRecordStartTime;
    mRecordFarNumber = m.farNumber();

    LineDriver* inUse = mCore.lineInUse();
    // On a cloud line both names become the provider's recording address, and no local handle is
    // opened.
    if (CloudLine* cloud = mCore.cloudCalls().line()) {
        // The provider records the call; its address stands for both recordings.
        showMsg((cloud->provider() == CloudLine::Mihua ? QStringLiteral("米话通话的callID:")
                                                       : QStringLiteral("融营通话的callID:"))
                    + cloud->callId(),
                true);
        mRecordFileName = cloud->recordingUrl();
        mAllRecFileName = mRecordFileName;
    } else if (inUse && inUse->recordsOneFile()) {
        startSoftphoneRecording(*inUse, ai);
    } else if (inUse) {
        LineDriver& line = *inUse;
        int& handle = channelRecordHandle();
        // Any earlier handle on the channel is released before a new call recording starts.
        line.releaseRecording(handle);
        // In AI mode the whole-conversation recording starts with the first call recording and is
        // kept open across later ones.
        if (ai && mAllRecFileHandle == 0) {
            mAllRecFarNumber = mRecordFarNumber;
            mAllRecFileHandle = line.startRecording(RecordingKind::WholeConversation, mAllRecFileName);
            showMsg(QStringLiteral("开始全会话录音:") + mAllRecFileName, true);
        }
        handle = line.startRecording(RecordingKind::Call, mRecordFileName);
        if (ai)
            line.setRecordingVolume(handle, mCore.values().line.fileRecordVolumn);
    }
    mRecording = true;
    mCore.events().NotifyStartRecord({mRecordFileName, mRecordStartTime, 0, mRecordFarNumber});
    showMsg(QStringLiteral("开始文件录音: ") + mRecordFileName, true);
    TraceDebug(QStringLiteral("Leave DoCallRecord, mRecording=") + flag(mRecording));
}

void Recorder::startSoftphoneRecording(LineDriver& line, bool ai)
{
    // An open whole recording means this conversation's files already exist, so nothing is started
    // again.
    if (mAllRecFileHandle != 0 || !mCore.sipActive())
        return;
    mAllRecFarNumber = mRecordFarNumber;
    if (ai) {
        mAllRecFileHandle = line.startRecording(RecordingKind::WholeConversation, mAllRecFileName);
        showMsg(QStringLiteral("pjsip全会话录音文件名:") + mAllRecFileName, true);
        channelRecordHandle() = line.startRecording(RecordingKind::Call, mRecordFileName);
        showMsg(QStringLiteral("pjsip录音文件名:") + mRecordFileName, true);
        return;
    }
    // Outside AI mode the softphone records after a 200 ms pumped wait. The single file serves as
    // both recordings.
    pumpWait(200);
    // One file is both recordings: reported when the conversation ends and when the call does.
    mAllRecFileName = mRecordFileName;
    mAllRecFileHandle = line.startRecording(RecordingKind::WholeConversation, mAllRecFileName);
    showMsg(QStringLiteral("pjsip全会话录音文件名:") + mAllRecFileName, true);
}

void Recorder::DoStopCallRecord(bool isSpeechTimeout)
{
    TraceDebug(QStringLiteral("Enter DoStopCallRecord, , mRecording=") + flag(mRecording)
               + QStringLiteral(" isSpeechTimeout=") + flag(isSpeechTimeout));
    if (!mRecording) {
        TraceDebug(QStringLiteral("Leave DoStopCallRecord no recording, mRecording=") + flag(mRecording));
        return;
    }
    // With no name there is nothing to report, so no event is sent.
    if (mRecordFileName.isEmpty()) {
        TraceDebug(QStringLiteral("Leave DoStopCallRecord no RecordFileName, mRecording=") + flag(mRecording));
        return;
    }
    mRecording = false;
    mRecordStopTime = unixNow();
    qint64 duration = 0;
    // What is reported is taken now: the provider's record is waited for below, and a new call
    // may start meanwhile.
    CallEvents::Timed record{mRecordFileName, mRecordStartTime, mRecordStopTime, mRecordFarNumber};
    qint64 reportedDuration = mRecordStopTime - mRecordStartTime;
    if (CloudLine* cloud = mCore.cloudCalls().line()) {
        if (cloud->provider() == CloudLine::Rongying) {
            // Only the Rongying provider is queried for billed seconds. With other providers
            // duration stays 0 and the reported duration is the local clock's.
            duration = billedSecondsOfLastCall();
            if (duration == 0) {
                // No call was billed: there is no recording to report.
                if (mRecordFileName == record.path) {
                    mRecordFileName.clear();
                    mAllRecFileName.clear();
                }
                TraceDebug(QStringLiteral("Leave DoStopCallRecord, mRecording=") + flag(mRecording));
                return;
            }
            reportedDuration = duration;
        }
    } else if (LineDriver* line = mCore.lineInUse(); line && line->recordsOneFile()) {
        // Outside AI mode the line records one file, stopped with the whole conversation; the
        // call lasted all the same.
        int& handle = channelRecordHandle();
        // Outside AI mode the channel handle is 0, so only the whole-conversation file is open and
        // nothing is closed here.
        if (mCore.sipActive() && handle != 0) {
            line->finishRecording(handle);
            handle = 0;
        }
        duration = mRecordStopTime - mRecordStartTime;
    } else if (mCore.lineInUse()) {
        int& handle = channelRecordHandle();
        if (handle != 0) {
            finishLineRecording(handle, mRecordFileName);
            // The path in the event takes any new name the driver gave the file.
            record.path = mRecordFileName; // the device may have renamed it
            duration = mRecordStopTime - mRecordStartTime;
        }
    }
    // A speech timeout sends onSpeechTimeout in place of onRecorded.
    if (isSpeechTimeout) {
        mCore.events().NotifySpeechTimeout(record);
        showMsg(QStringLiteral("用户未说话超时") + QString::number(duration) + QStringLiteral("秒，结束此录音"), true);
    } else {
        // reportedDuration can differ from the logged duration. On a device line with no handle,
        // duration stays 0 while stop minus start is reported.
        mCore.events().NotifyRecorded(record, reportedDuration);
        const QString prefix = mCore.sipActive() ? QStringLiteral("pjsip") : QString();
        showMsg(prefix + QStringLiteral("停止文件录音, 录音时长:") + QString::number(duration)
                    + QStringLiteral(",路径：") + record.path,
                true);
    }
    TraceDebug(QStringLiteral("Leave DoStopCallRecord, mRecording=") + flag(mRecording));
}

qint64 Recorder::billedSecondsOfLastCall()
{
    // The provider files the record a little after the call ended: asked again a few times.
    constexpr int kQueries = 11;
    constexpr int kPauseMs = 2000;
    // Up to 11 queries with 10 pauses of 2 s, about 20 s at most. The 11th returns the billed
    // seconds even when no record was found. A cloud line that has gone gives 0.
    for (int query = 1;; ++query) {
        CloudLine* cloud = mCore.cloudCalls().line();
        if (!cloud)
            return 0;
        if (cloud->queryCallRecord() == 1 || query == kQueries)
            return cloud->billedSeconds();
        pumpWait(kPauseMs);
    }
}

void Recorder::DoStopCallAllRecord()
{
    TraceDebug(QStringLiteral("Enter DoStopCallAllRecord, mAllRecFileHandle:") + QString::number(mAllRecFileHandle));
    // Only an open whole-conversation recording is finished and reported.
    if (mAllRecFileHandle != 0) {
        mAllRecStopTime = unixNow();
        if (mCore.deviceKind == SipDevice) {
            // The handle is cleared even when SIP is not active, and the name is reported as made.
            if (mCore.sipActive())
                mCore.driver().finishRecording(mAllRecFileHandle);
            mAllRecFileHandle = 0;
            mCore.events().NotifyConversationFinish({mAllRecFileName, mAllRecStartTime, mAllRecStopTime, mAllRecFarNumber}, QString());
            showMsg(QStringLiteral("pjsip停止全会话录音文件成功"), true);
        } else {
            // On a device line the reported name is the one the driver returns, when it returns
            // one.
            finishLineRecording(mAllRecFileHandle, mAllRecFileName);
            mCore.events().NotifyConversationFinish({mAllRecFileName, mAllRecStartTime, mAllRecStopTime, mAllRecFarNumber}, QString());
            showMsg(QStringLiteral("停止全会话录音文件成功"), true);
        }
    }
    TraceDebug(QStringLiteral("Leave DoStopCallAllRecord, mAllRecFileHandle:") + QString::number(mAllRecFileHandle));
}

void Recorder::finishLineRecording(int& handle, QString& name)
{
    // The line may have renamed the file; the name it reports is the one the clients get.
    const QString finalName = mCore.driver().finishRecording(handle);
    // An empty result keeps the name that was given.
    if (!finalName.isEmpty())
        name = finalName;
    handle = 0;
}

// Only traces. DoCallRecord calls it before each recording, and it is offered as a media hook.
void Recorder::DoStopDialRecord()
{
    TraceDebug(QStringLiteral("Enter DoStopDialRecord"));
    TraceDebug(QStringLiteral("Leave DoStopDialRecord"));
}
