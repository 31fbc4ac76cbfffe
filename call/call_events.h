#pragma once
#include <QString>

class LinkServer;
struct CallMembers;

// The call's events: each is built from the call members and broadcast over the link.
class CallEvents {
public:
    CallEvents(LinkServer& link, CallMembers& call)
        : mLink(link)
        , mCall(call)
    {
    }

    struct Timed {
        QString path;
        qint64 start = 0;
        qint64 stop = 0;
        // The far party of the call a recording belongs to; the call's numbers are gone by the
        // time a hang-up stops its recordings.
        QString farNumber;
    };

    void NotifyState(int state, const QString& typeText, bool success);
    // Sends state 6 with the caller's number.
    void ReportCallerNumber(const QString& number);
    void NotifyMicIn(bool present);
    void NotifyOnDTMF(const QString& digits);
    void NotifySipLoginResult(int accId, bool success);
    void NotifyStartPlay(const Timed& play);
    void NotifyPlayed(const Timed& play);
    void NotifyStartRecord(const Timed& record);
    void NotifyRecorded(const Timed& record, qint64 billedSeconds);
    void NotifySpeechTimeout(const Timed& record);
    void NotifyConversationFinish(const Timed& whole, const QString& secondPath);
    void NotifyCallFailed(int reason);

private:
    LinkServer& mLink;
    CallMembers& mCall;
};
