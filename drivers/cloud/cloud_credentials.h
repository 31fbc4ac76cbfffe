#pragma once
#include <QHash>
#include <QString>

// One account at a cloud provider. The Mihua requests use the sub-account; Rongying's account
// SID, application id and token take the sid, appId and token fields.
struct CloudCredentials {
    int provider = 0;
    QString accountSid;   // Mihua main account: kept with the row, used by no request
    QString accountToken;
    QString sid;
    QString token;
    QString appId;

    // Every secret of the row, to be kept out of what is logged.
    QStringList secrets() const;
};

namespace cloud {

// The seven-character account codes the line knows, each with its provider; false for any other.
bool providerOfCode(const QString& code, int* provider);
// The code's row as configured ("cloudCredential<code>" = its values separated by commas: five
// for Mihua, three for Rongying); the values stay empty where the setting gives none.
CloudCredentials credentialRow(int provider, const QString& configured);

} // namespace cloud
