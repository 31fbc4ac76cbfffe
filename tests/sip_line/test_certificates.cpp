#include "test_certificates.h"

#include <QFile>
#include <QProcess>
#include <iostream>

namespace siptest {

namespace {

// P-256 keys: made in milliseconds, and taken by both Kamailio and the SIP library.
const QStringList kKeyArgs{QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                           QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};

} // namespace

bool TestCertificates::openssl(const QStringList& args) const
{
    QProcess process;
    process.setWorkingDirectory(mDir.path());
    process.start(QStringLiteral("openssl"), args);
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        std::cerr << "openssl " << args.join(QLatin1Char(' ')).toStdString() << ": " << process.readAllStandardError().toStdString();
        return false;
    }
    return true;
}

bool TestCertificates::make()
{
    if (!mDir.isValid())
        return false;
    const auto makeCa = [&](const QString& name, const QString& subject) {
        return openssl(QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + kKeyArgs
                       + QStringList{QStringLiteral("-keyout"), name + QStringLiteral(".key"), QStringLiteral("-out"),
                                     name + QStringLiteral(".crt"), QStringLiteral("-days"), QStringLiteral("2"),
                                     QStringLiteral("-subj"), subject, QStringLiteral("-addext"),
                                     QStringLiteral("basicConstraints=critical,CA:TRUE"), QStringLiteral("-addext"),
                                     QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")});
    };
    QFile extensions(mDir.filePath(QStringLiteral("server.ext")));
    if (!extensions.open(QIODevice::WriteOnly)
        || extensions.write("basicConstraints=CA:FALSE\nkeyUsage=digitalSignature\nextendedKeyUsage=serverAuth\n"
                            "subjectAltName=DNS:127.0.0.1,IP:127.0.0.1\n") < 0)
        return false;
    extensions.close();
    return makeCa(QStringLiteral("ca"), QStringLiteral("/CN=Orvane test CA")) && makeCa(QStringLiteral("other-ca"), QStringLiteral("/CN=Another CA"))
           && openssl(QStringList{QStringLiteral("req")} + kKeyArgs
                      + QStringList{QStringLiteral("-keyout"), QStringLiteral("server.key"), QStringLiteral("-out"), QStringLiteral("server.csr"),
                                    QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1")})
           && openssl({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), QStringLiteral("server.csr"), QStringLiteral("-CA"),
                       QStringLiteral("ca.crt"), QStringLiteral("-CAkey"), QStringLiteral("ca.key"), QStringLiteral("-CAcreateserial"),
                       QStringLiteral("-out"), QStringLiteral("server.crt"), QStringLiteral("-days"), QStringLiteral("2"),
                       QStringLiteral("-extfile"), QStringLiteral("server.ext")});
}

QString TestCertificates::serverFingerprint() const
{
    QProcess process;
    process.start(QStringLiteral("openssl"), {QStringLiteral("x509"), QStringLiteral("-noout"), QStringLiteral("-fingerprint"),
                                               QStringLiteral("-sha256"), QStringLiteral("-in"), serverCertificate()});
    process.waitForFinished(30000);
    // "sha256 Fingerprint=AB:CD:..."
    return QString::fromLatin1(process.readAllStandardOutput()).section(QLatin1Char('='), 1).trimmed();
}

} // namespace siptest
