/*
 * Talks to the simulator's line-based control socket. command connects on first use, writes one
 * line and takes one newline-ended answer, keeping any extra bytes in mBuffer for the next call;
 * statusField picks one field out of the status answer.
 */
#include "harness/line_sim.h"

#include "harness/service_harness.h"

#include <QRegularExpression>

namespace e2e {

QString LineSim::command(const QString& line, int timeoutMs)
{
    if (mSocket.state() != QAbstractSocket::ConnectedState) {
        mSocket.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(mPort));
        if (!waitFor([this] { return mSocket.state() == QAbstractSocket::ConnectedState; }, timeoutMs))
            return QString();
    }
    mSocket.write(line.toUtf8() + "\n");
    mSocket.flush();
    QString answer;
    waitFor([&] {
        mBuffer += mSocket.readAll();
        const qsizetype end = mBuffer.indexOf('\n');
        if (end < 0)
            return false;
        answer = QString::fromUtf8(mBuffer.left(end)).trimmed();
        mBuffer.remove(0, end + 1);
        return true;
    }, timeoutMs);
    return answer;
}

QString LineSim::statusField(const QString& key)
{
    const QString status = command(QStringLiteral("status"));
    // The key must start the line or follow whitespace, so "id" never matches inside "callid=7"; a
    // missing field gives an empty string.
    const QRegularExpression field(QStringLiteral("(?:^|\\s)") + QRegularExpression::escape(key)
                                   + QStringLiteral("=(\\S*)"));
    return field.match(status).captured(1);
}

} // namespace e2e
