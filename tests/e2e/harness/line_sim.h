#pragma once
#include <QString>
#include <QTcpSocket>

namespace e2e {

// A client of the voice-box simulator's control socket: one command, one answer line.
class LineSim {
public:
    explicit LineSim(int port)
        : mPort(port)
    {
    }
    int port() const { return mPort; }
    // Sends the command and returns its answer ("OK", "OK ...", "ERR ..."); empty on no answer.
    QString command(const QString& line, int timeoutMs = 3000);
    // The value of one "key=value" field of the status line.
    QString statusField(const QString& key);

private:
    int mPort;
    QTcpSocket mSocket;
    QByteArray mBuffer;
};

} // namespace e2e
