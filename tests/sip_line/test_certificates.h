#pragma once
// Certificates for a TLS registrar on 127.0.0.1, made with openssl when a test runs (no key is
// ever kept in the repository): a CA, a server certificate it issued for 127.0.0.1, and a second
// CA that issued nothing the server holds.
#include <QString>
#include <QTemporaryDir>

namespace siptest {

class TestCertificates {
public:
    // False, with openssl's complaint on stderr, when any step failed.
    bool make();
    QString caFile() const { return mDir.filePath(QStringLiteral("ca.crt")); }
    QString otherCaFile() const { return mDir.filePath(QStringLiteral("other-ca.crt")); }
    QString serverCertificate() const { return mDir.filePath(QStringLiteral("server.crt")); }
    QString serverKey() const { return mDir.filePath(QStringLiteral("server.key")); }
    // The server certificate's SHA-256 fingerprint as openssl prints it ("AB:CD:...").
    QString serverFingerprint() const;

private:
    bool openssl(const QStringList& args) const;
    QTemporaryDir mDir;
};

} // namespace siptest
