#pragma once
#include <QHostAddress>

#include <functional>

// The machine's first IPv4 address that is not loopback; loopback when it has none.
QHostAddress localIpv4Address();
// Whether something accepts a TCP connection at address:port, waiting briefly.
bool tcpPortAnswers(const QHostAddress& address, int port);
// Runs `answered` from the event loop if something accepts a TCP connection at address:port
// within the same brief time; the caller goes on at once.
void whenTcpPortAnswers(const QHostAddress& address, int port, std::function<void()> answered);
