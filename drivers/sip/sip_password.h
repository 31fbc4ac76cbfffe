#pragma once
#include <QString>

// The two salts of derived passwords; settings, so a deployment can change them.
struct SipPasswordSalts {
    QString first;  // 9 characters
    QString second; // 6 characters
};

// The password to send for user. A password "@" + 8 characters is derived from the user name:
// when the 8 characters match, the password sent is derived from them again. Any other password,
// and a derived one that does not match, is sent as given.
QString passwordToSend(const QString& user, const QString& password, const SipPasswordSalts& salts);
