#pragma once
#include <QByteArray>
#include <QString>

// Text crossing the process boundary (client link, config.ini, the day log).
// Incoming bytes are UTF-8 when they are valid UTF-8, else GBK (code page 936).
// Outgoing text uses the system charset (UTF-8) unless code page 936 was asked for.
QString decodeIncoming(const QByteArray& bytes);
QByteArray encodeOutgoing(const QString& text);
QByteArray toGbk(const QString& text);
QString fromGbk(const QByteArray& bytes);
bool isValidUtf8(const QByteArray& bytes);
