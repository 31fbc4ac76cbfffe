/*
 * Builds the protocol's outgoing JSON messages as text by concatenation; only failure encodes
 * through nlohmann. Events start from head, which opens the body, and end with "}}"; replies start
 * from replyHead. Ids and some numbers arrive as ready JSON text and are inserted as they are,
 * while free text goes through quoted. withSequence relies on that "}}" ending to add a sequence
 * number to an event.
 */
#include "link/wire_text.h"

#include <QByteArray>
#include <nlohmann/json.hpp>

namespace wire_text {

namespace {

// Opens an event for the given route; the caller writes the body's fields and closes with "}}".
QString head(const char* route)
{
    return QStringLiteral("{\"type\":4,\"route\":\"") + QLatin1String(route)
           + QStringLiteral("\", \"code\":200, \"body\":{");
}

// A reply with its own body; a request without an id gets one without "id".
QString replyHead(const QString& idText)
{
    // idText is JSON text placed as it is, so 7 gives "id":7 followed by a comma.
    const QString id = idText.isEmpty() ? QString() : QStringLiteral("\"id\":") + idText + QLatin1Char(',');
    return QStringLiteral("{\"type\":4,") + id + QStringLiteral(" \"code\":200, \"body\":{");
}

QString boolText(bool b)
{
    return b ? QStringLiteral("true") : QStringLiteral("false");
}

QString partiesText(const CallParties& p)
{
    // The cid string is left open, so each caller starts its next text with a closing quote.
    return QStringLiteral("\"from\":\"") + quoted(p.deviceNumber) + QStringLiteral("\", \"to\":\"")
           + quoted(p.farNumber) + QStringLiteral("\", \"cid\":\"") + quoted(p.cid);
}

} // namespace

QString handshakeAccepted()
{
    return QStringLiteral("{\"type\":1,\"sys\":{\"heartbeat\":600}, \"code\":200, \"body\":{}}");
}

QString linkAlive()
{
    return QStringLiteral("{\"type\":3}");
}

QString success(const QString& idText)
{
    if (idText.isEmpty())
        return QStringLiteral("{\"type\":4, \"code\":200, \"body\":{}}");
    return QStringLiteral("{\"type\":4,\"id\":") + idText + QStringLiteral(", \"code\":200, \"body\":{}}");
}

QString failure(const QString& idText, const QString& error)
{
    // The error goes through nlohmann, so it gets its own quotes and any quote or control
    // character in it comes out escaped.
    const QString errorJson = QString::fromStdString(nlohmann::json(error.toStdString()).dump());
    if (idText.isEmpty())
        return QStringLiteral("{\"type\":4, \"code\":500, \"body\":{\"error\":") + errorJson
               + QStringLiteral("}}");
    return QStringLiteral("{\"type\":4,\"id\":") + idText
           + QStringLiteral(", \"code\":500, \"body\":{\"error\":") + errorJson + QStringLiteral("}}");
}

QString volumes(const QString& idText, int speaker, int microphone)
{
    return replyHead(idText) + QStringLiteral("\"spkVolumn\":")
           + QString::number(speaker) + QStringLiteral(",\"micVolumn\":") + QString::number(microphone)
           + QStringLiteral("}}");
}

QString sipLogin(const QString& idText, int result)
{
    // The body here is a bare number, not an object.
    return QStringLiteral("{\"type\":4, \"id\":") + idText + QStringLiteral(", \"code\":200, \"body\":")
           + QString::number(result) + QStringLiteral("}");
}

QString fileReference(const QString& path)
{
    QString url = QStringLiteral("file://") + path;
    url.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return QString::fromLatin1(url.toUtf8().toBase64());
}

QString quoted(const QString& value)
{
    // A value with no quote, backslash or control character is returned as it is, without building
    // a new string.
    bool plain = true;
    for (QChar c : value) {
        if (c == QLatin1Char('"') || c == QLatin1Char('\\') || c.unicode() < 0x20) {
            plain = false;
            break;
        }
    }
    if (plain)
        return value;
    QString out;
    out.reserve(value.size() + 8);
    for (QChar c : value) {
        switch (c.unicode()) {
        case '"': out += QStringLiteral("\\\""); break;
        case '\\': out += QStringLiteral("\\\\"); break;
        case '\n': out += QStringLiteral("\\n"); break;
        case '\r': out += QStringLiteral("\\r"); break;
        case '\t': out += QStringLiteral("\\t"); break;
        case '\b': out += QStringLiteral("\\b"); break;
        case '\f': out += QStringLiteral("\\f"); break;
        default:
            if (c.unicode() < 0x20)
                out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
            else
                out += c;
        }
    }
    // No surrounding quotes are added; callers write them.
    return out;
}

QString timeStamp(qint64 seconds)
{
    // Turns seconds into milliseconds as text: 12 becomes "12000".
    return QString::number(seconds) + QStringLiteral("000");
}

QString stateInitializing()
{
    return head("onCallStateChange") + QStringLiteral("\"state\":0}}");
}

QString stateWithNumber(int state, const QString& farNumber)
{
    return head("onCallStateChange") + QStringLiteral("\"state\":") + QString::number(state)
           + QStringLiteral(", \"number\":\"") + quoted(farNumber) + QStringLiteral("\"}}");
}

QString stateRinging(const QString& callerNumber)
{
    return stateWithNumber(6, callerNumber);
}

QString stateInitialized(const QString& serial, const QString& typeText, bool success,
                         const QString& version)
{
    // serial and typeText are inserted unquoted, so the caller passes them as JSON text.
    return head("onCallStateChange") + QStringLiteral("\"state\":7, \"serial\":") + serial
           + QStringLiteral(", \"type\":") + typeText + QStringLiteral(", \"success\":")
           + boolText(success) + QStringLiteral(",\"version\":\"") + quoted(version)
           + QStringLiteral("\"}}");
}

QString micIn(bool present)
{
    return head("onMessage") + QStringLiteral("\"micIn\":") + boolText(present) + QStringLiteral("}}");
}

QString loginVersion(const QString& version)
{
    return head("onMessage") + QStringLiteral("\"version\":\"") + quoted(version) + QStringLiteral("\"}}");
}

QString dtmf(const QString& digits)
{
    return head("onDTMF") + QStringLiteral("\"dtmf\":\"") + quoted(digits) + QStringLiteral("\"}}");
}

QString sipLoginResult(int accId, bool success)
{
    return head("onSipLoginResult") + QStringLiteral("\"accId\":") + QString::number(accId)
           + QStringLiteral(",\"success\":") + boolText(success) + QStringLiteral("}}");
}

QString startPlay(const QString& path, qint64 start)
{
    return head("onStartPlay") + QStringLiteral("\"url64\":\"") + fileReference(path)
           + QStringLiteral("\",\"startTime\":") + timeStamp(start) + QStringLiteral("}}");
}

QString played(const QString& path, qint64 start, qint64 stop)
{
    // startTime and endTime are in milliseconds, while duration is stop minus start as given.
    // Seconds 10 and 25 give 10000, 25000 and 15.
    return head("onPlayed") + QStringLiteral("\"url64\":\"") + fileReference(path)
           + QStringLiteral("\",\"startTime\":") + timeStamp(start) + QStringLiteral(",\"endTime\":")
           + timeStamp(stop) + QStringLiteral(",\"duration\":") + QString::number(stop - start)
           + QStringLiteral("}}");
}

QString startRecord(const CallParties& parties, const QString& path, qint64 start)
{
    return head("onStartRecord") + partiesText(parties) + QStringLiteral("\",\"url64\":\"")
           + fileReference(path) + QStringLiteral("\",\"startTime\":") + timeStamp(start)
           + QStringLiteral("}}");
}

QString recorded(const CallParties& parties, const QString& path, qint64 start, qint64 stop,
                 qint64 billedSeconds)
{
    QString text = head("onRecorded") + partiesText(parties);
    // A path starting with "http" also appears as remoteUrl in plain text; url64 is sent either
    // way.
    if (path.startsWith(QLatin1String("http")))
        text += QStringLiteral("\",\"remoteUrl\":\"") + quoted(path) + QStringLiteral("\", \"url64\":\"");
    else
        text += QStringLiteral("\",\"url64\":\"");
    // The duration here is the billed seconds passed in, not stop minus start.
    text += fileReference(path) + QStringLiteral("\",\"startTime\":") + timeStamp(start)
            + QStringLiteral(",\"endTime\":") + timeStamp(stop) + QStringLiteral(",\"duration\":")
            + QString::number(billedSeconds) + QStringLiteral("}}");
    return text;
}

QString speechTimeout(const CallParties& parties, qint64 start, qint64 stop)
{
    return head("onSpeechTimeout") + partiesText(parties) + QStringLiteral("\",\"duration\":")
           + QString::number(stop - start) + QStringLiteral("}}");
}

QString conversationFinish(const CallParties& parties, const QString& path,
                           const QString& secondPath, qint64 start, qint64 stop)
{
    return head("onConversationFinish") + partiesText(parties) + QStringLiteral("\",\"url64\":\"")
           + fileReference(path) + QStringLiteral("\",\"ssurl64\":\"") + fileReference(secondPath)
           + QStringLiteral("\",\"startTime\":") + timeStamp(start) + QStringLiteral(",\"endTime\":")
           + timeStamp(stop) + QStringLiteral(",\"duration\":") + QString::number(stop - start)
           + QStringLiteral("}}");
}

QString callFailed(int reason)
{
    return head("onCallFailed") + QStringLiteral("\"reason\":") + QString::number(reason)
           + QStringLiteral("}}");
}

QString withSequence(const QString& event, qint64 sequence)
{
    // Every event ends with its body's "}" and then the message's; a body with no field yet
    // takes the number without a comma before it.
    if (!event.endsWith(QLatin1String("}}")))
        return event;
    // bodyEnd is the index of the body's closing brace.
    const qsizetype bodyEnd = event.size() - 2;
    // Traced: an event ending in "body":{}} has '{' just before bodyEnd, so it becomes
    // "body":{"seq":5}}. An event ending in "state":0}} becomes "state":0,"seq":5}}.
    const bool emptyBody = bodyEnd > 0 && event.at(bodyEnd - 1) == QLatin1Char('{');
    return event.left(bodyEnd) + (emptyBody ? QStringLiteral("\"seq\":") : QStringLiteral(",\"seq\":"))
           + QString::number(sequence) + QStringLiteral("}}");
}

QString eventsSince(const QString& idText, qint64 since, qint64 latest, qint64 run, bool complete,
                    const QStringList& events)
{
    // The events are joined as they are, so each must already be a complete JSON object.
    return replyHead(idText) + QStringLiteral("\"since\":") + QString::number(since) + QStringLiteral(",\"latest\":")
           + QString::number(latest) + QStringLiteral(",\"run\":") + QString::number(run)
           + QStringLiteral(",\"complete\":") + boolText(complete)
           + QStringLiteral(",\"events\":[") + events.join(QLatin1Char(',')) + QStringLiteral("]}}");
}

QString lineState(const QString& idText, const LineSnapshot& line)
{
    // Each field starts with its own comma, so it must follow at least one other field; state
    // comes first for that reason.
    auto textField = [](const char* name, const QString& value) {
        return QStringLiteral(",\"") + QLatin1String(name) + QStringLiteral("\":\"") + quoted(value) + QLatin1Char('"');
    };
    // Left as null when nothing is recording; otherwise it becomes an object with url64 and
    // startTime, and playing below works the same way.
    QString recording = QStringLiteral("null");
    if (!line.recordPath.isEmpty())
        recording = QStringLiteral("{\"url64\":\"") + fileReference(line.recordPath) + QStringLiteral("\",\"startTime\":")
                    + timeStamp(line.recordStart) + QLatin1Char('}');
    QString playing = QStringLiteral("null");
    if (!line.playPath.isEmpty())
        playing = QStringLiteral("{\"url64\":\"") + fileReference(line.playPath) + QStringLiteral("\",\"startTime\":")
                  + timeStamp(line.playStart) + QLatin1Char('}');
    return replyHead(idText) + QStringLiteral("\"state\":") + QString::number(line.state)
           + textField("stateName", line.stateName) + textField("number", line.number)
           + QStringLiteral(",\"stateTime\":") + timeStamp(line.stateSince) + textField("device", line.device)
           + textField("serial", line.serial) + textField("cid", line.cid) + QStringLiteral(",\"recording\":")
           + recording + QStringLiteral(",\"playing\":") + playing + QStringLiteral(",\"muted\":")
           + boolText(line.muted) + QStringLiteral(",\"seq\":") + QString::number(line.latestSequence)
           + QStringLiteral(",\"run\":") + QString::number(line.run) + QStringLiteral("}}");
}

} // namespace wire_text
