/*
 * Turns the account's transport and TLS settings into start options and logs how the server will
 * be trusted; chooseSignalling fills the options and logSignalling only reads them.
 */
#include "drivers/sip/sip_transport_setting.h"

#include "base/log.h"
#include "base/working_values.h"
#include "drivers/sip/pjsip.h"

void chooseSignalling(const SipAccountSettings& account, PjsipStartOptions& options)
{
    const QString transport = account.sipTransport.trimmed().toLower();
    // Trimmed, lower-cased text passes through as it is, so " TCP " gives "tcp"; only an empty
    // setting becomes "udp".
    options.transport = transport.isEmpty() ? QStringLiteral("udp") : transport;
    options.tlsCaFile = account.sipTlsCaFile.trimmed();
    options.tlsPins = account.sipTlsPin.trimmed();
    options.tlsVerify = account.sipTlsVerify;
}

void logSignalling(const PjsipStartOptions& options)
{
    if (options.transport == QLatin1String("tcp")) {
        showMsg(QStringLiteral("SIP signalling over TCP"));
        return;
    }
    if (options.transport != QLatin1String("tls"))
        return;
    QString trust;
    // A pin comes first in the message, so a pin with sipTlsVerify=false still reads as pinned and
    // draws no warning.
    if (!options.tlsPins.isEmpty())
        trust = QStringLiteral("taken only with a pinned SHA-256 fingerprint (sipTlsPin)");
    else if (!options.tlsVerify)
        trust = QStringLiteral("NOT checked");
    else
        trust = QStringLiteral("checked against ")
                + (options.tlsCaFile.isEmpty() ? QStringLiteral("the system's CAs") : options.tlsCaFile) + QStringLiteral(" and the server's name");
    showMsg(QStringLiteral("SIP signalling over TLS, the server's certificate ") + trust);
    if (!options.tlsVerify && options.tlsPins.isEmpty())
        showMsg(QStringLiteral("WARNING: sipTlsVerify=false: any server is taken as the registrar, "
                               "only for a gateway on the local network"));
}
