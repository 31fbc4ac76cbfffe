#pragma once
#include <QString>
#include <QStringList>

// Every text the service sends: the link's answers, the replies to requests and the events sent
// to every client. The spacing is part of the format; clients compare texts byte for byte.
namespace wire_text {

// Link answers.
QString handshakeAccepted();
// The answer to a login and to a heartbeat.
QString linkAlive();

// Replies to a request; idText is the request's id as written, empty when it had none.
QString success(const QString& idText);
QString failure(const QString& idText, const QString& error);
QString volumes(const QString& idText, int speaker, int microphone);
// The SIP login result goes to every client, with the request's id and the result as its body.
QString sipLogin(const QString& idText, int result);

// Base64 of the UTF-8 text "file://" + path, with every "\" turned into "/".
QString fileReference(const QString& path);
// A text value as it goes between double quotes: unchanged unless it holds a quote, a backslash
// or a control character, which are JSON-escaped so the event stays valid JSON.
QString quoted(const QString& value);
// unixNow seconds written as milliseconds.
QString timeStamp(qint64 seconds);

QString stateInitializing();
QString stateWithNumber(int state, const QString& farNumber);
QString stateRinging(const QString& callerNumber);
QString stateInitialized(const QString& serial, const QString& typeText, bool success,
                         const QString& version);
QString micIn(bool present);
QString loginVersion(const QString& version);
QString dtmf(const QString& digits);
QString sipLoginResult(int accId, bool success);
QString startPlay(const QString& path, qint64 start);
QString played(const QString& path, qint64 start, qint64 stop);

struct CallParties {
    QString deviceNumber;
    QString farNumber;
    QString cid;
};
QString startRecord(const CallParties& parties, const QString& path, qint64 start);
// A path beginning "http" is a cloud recording and adds "remoteUrl".
QString recorded(const CallParties& parties, const QString& path, qint64 start, qint64 stop,
                 qint64 billedSeconds);
QString speechTimeout(const CallParties& parties, qint64 start, qint64 stop);
QString conversationFinish(const CallParties& parties, const QString& path,
                           const QString& secondPath, qint64 start, qint64 stop);
QString callFailed(int reason);

// An event as a client that asked for sequence numbers receives it: "seq" added as the last
// field of the body.
QString withSequence(const QString& event, qint64 sequence);

// The reply to "getEvents": the events after the number asked for, each as it was sent.
QString eventsSince(const QString& idText, qint64 since, qint64 latest, qint64 run, bool complete,
                    const QStringList& events);

// The line as it is now, the reply to "getLineState". Empty texts and zero times are what the
// line does not have (no recording, nothing playing).
struct LineSnapshot {
    int state = 0;
    QString stateName;
    QString number;
    qint64 stateSince = 0;
    QString device;
    QString serial;
    QString cid;
    QString recordPath;
    qint64 recordStart = 0;
    QString playPath;
    qint64 playStart = 0;
    bool muted = false;
    qint64 latestSequence = 0;
    qint64 run = 0;
};
QString lineState(const QString& idText, const LineSnapshot& line);

} // namespace wire_text
