#pragma once
#include <QHostAddress>

// The machine's first IPv4 address that is not loopback; loopback when it has none.
QHostAddress localIpv4Address();
// Whether something accepts a TCP connection at address:port, waiting briefly.
bool tcpPortAnswers(const QHostAddress& address, int port);
