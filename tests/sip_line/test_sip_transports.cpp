// The SIP line over TCP and TLS: the service in a program folder registers at Kamailio, which
// listens on UDP, TCP and TLS with a certificate the test makes, and reaches the line back over
// the connection it registered on; sipp places and answers calls through Kamailio.
#include "harness/service_harness.h"
#include "sip/sip_harness.h"
#include "test_certificates.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QHostAddress>
#include <QTcpSocket>
#include <gtest/gtest.h>

using namespace e2e;

namespace {

constexpr const char* kPassword = "Tr4nsp0rt";

// The far party's number: not registered at Kamailio, so it goes to the far party.
const QString kFarNumber = QStringLiteral("13800138000");

bool portListens(int port)
{
    return waitFor([port] {
        QTcpSocket probe;
        probe.connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(port));
        return probe.waitForConnected(200);
    }, 10000);
}

class SipTransports : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder.addSipLibrary();
        ASSERT_TRUE(certificates.make());
    }

    // Kamailio on UDP, TCP and TLS, sending numbers it does not know to the far party's port.
    void startKamailio(int farPartyPort)
    {
        tcpPort = freePort();
        tlsPort = freePort();
        ASSERT_NE(tcpPort, tlsPort);
        ASSERT_TRUE(kamailio.startWith("kamailio_transports.cfg", kPassword,
                                       {{"TCP_PORT", std::to_string(tcpPort)},
                                        {"TLS_PORT", std::to_string(tlsPort)},
                                        {"CERTIFICATE", certificates.serverCertificate().toStdString()},
                                        {"PRIVATE_KEY", certificates.serverKey().toStdString()},
                                        {"FAR_PARTY", "127.0.0.1:" + std::to_string(farPartyPort)}}));
        ASSERT_TRUE(portListens(tlsPort));
        ASSERT_TRUE(portListens(tcpPort));
    }

    // Kamailio's address for the transport.
    QString registrar(const QString& transport) const
    {
        return QStringLiteral("127.0.0.1:%1").arg(transport == QLatin1String("tls") ? tlsPort : tcpPort);
    }

    // config.ini for account 801 at Kamailio's port of the transport, plus the extra lines.
    void configure(const QString& transport, const QString& extra) { writeConfig(folder, transport, extra); }
    void writeConfig(const ProgramFolder& folder, const QString& transport, const QString& extra) const
    {
        folder.write(QStringLiteral("config.ini"),
                     QStringLiteral("softPhoneSipUrl=%1\r\nsoftPhoneUserName=801\r\nsoftPhonePassword=%2\r\n"
                                    "localSipMode=false\r\nrtpPort=%3\r\nrecordSavePath=%4\r\nsipFilesOnly=true\r\nsipTransport=%5\r\n%6")
                         .arg(registrar(transport), QLatin1String(kPassword))
                         .arg(sipPort)
                         .arg(folder.file(QStringLiteral("rec")), transport, extra)
                         .toUtf8());
    }

    // Starts the service and asks for the line; the Initialized event.
    QString detect()
    {
        if (!service.startOnFreePort() || !client.connectTo(service.port()))
            return QString();
        client.request(QStringLiteral("checkDevice"), 1, "{\"n\":4}");
        return client.frameContaining(QStringLiteral("\"state\":7"), 15000);
    }

    QList<int> statesUntil(int lastState, int timeoutMs = 20000) { return e2e::statesUntil(client, lastState, timeoutMs, frames); }

    siptest::TestCertificates certificates;
    siptest::Kamailio kamailio;
    int tcpPort = 0;
    int tlsPort = 0;
    int sipPort = siptest::freeUdpPort(); // the line's own
    ProgramFolder folder;
    ServiceProcess service{folder};
    Client client;
    QStringList frames;
};

class OverTransport : public SipTransports, public ::testing::WithParamInterface<const char*> {};

TEST_P(OverTransport, TheLineRegistersAndCallsRingItAndReachTheFarParty)
{
    const QString transport = QLatin1String(GetParam());
    siptest::Sipp farParty;
    ASSERT_TRUE(farParty.serve("far_party_answers.xml", {{"RING_MS", "300"}, {"HOLD_MS", "20000"}}));
    startKamailio(farParty.port());
    configure(transport, QStringLiteral("sipTlsCaFile=%1\r\n").arg(certificates.caFile()));
    const QString initialized = detect();
    ASSERT_TRUE(initialized.contains(QStringLiteral("\"success\":true"))) << initialized.toStdString();
    ASSERT_EQ(statesUntil(2, 15000).value(0, -1), 2) << folder.dayLog().toStdString();
    EXPECT_TRUE(waitFor([&] { return folder.dayLog().contains(QStringLiteral("SIP signalling over %1").arg(transport.toUpper())); }));

    if (transport == QLatin1String("tcp")) {
        // A stranger connecting to the line's own port is refused, as over UDP: 403, no ringing.
        // (With rport in its Via, as callers over TCP send it, the answer comes on its connection.)
        QTcpSocket stranger;
        ASSERT_TRUE(stranger.bind(QHostAddress(QStringLiteral("127.0.0.2")), 0));
        stranger.connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(sipPort));
        ASSERT_TRUE(stranger.waitForConnected(3000));
        const QByteArray sdp = "v=0\r\no=x 1 1 IN IP4 127.0.0.2\r\ns=-\r\nc=IN IP4 127.0.0.2\r\nt=0 0\r\nm=audio 7000 RTP/AVP 0\r\n";
        stranger.write("INVITE sip:801@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/TCP 127.0.0.2:5999;rport;branch=z9hG4bK-stranger\r\n"
                       "From: <sip:13900000000@127.0.0.1>;tag=s1\r\nTo: <sip:801@127.0.0.1>\r\nCall-ID: stranger-1\r\n"
                       "CSeq: 1 INVITE\r\nMax-Forwards: 70\r\nContact: <sip:s@127.0.0.2:5999;transport=tcp>\r\n"
                       "Content-Type: application/sdp\r\nContent-Length: "
                       + QByteArray::number(sdp.size()) + "\r\n\r\n" + sdp);
        QByteArray answers;
        EXPECT_TRUE(waitFor([&] {
            answers += stranger.readAll();
            return answers.contains("SIP/2.0 403");
        }, 10000)) << answers.toStdString();
        client.drain(500);
        EXPECT_FALSE(client.pending().join(QString()).contains(QStringLiteral("\"state\":6")));
        EXPECT_TRUE(waitFor([&] { return folder.dayLog().contains(QStringLiteral("refused a call from 127.0.0.2")); }));
    }

    // A caller at the provider: Kamailio reaches the line over the line's own connection, and
    // it rings (the provider is the source the line trusts).
    siptest::Sipp caller;
    ASSERT_TRUE(caller.callFrom("127.0.0.1", 1, "caller.xml", kamailio.port(),
                                {{"FROM", "<sip:13912345678@127.0.0.1>"}, {"DIGIT", "1"}, {"HOLD_MS", "500"}}, "801"));
    const QString ringing = client.frameContaining(QStringLiteral("\"state\":6"), 15000);
    EXPECT_TRUE(ringing.contains(QStringLiteral("13912345678"))) << ringing.toStdString();
    // Answered, it carries the caller's digit, and the caller's hang-up reaches the line too.
    client.request(QStringLiteral("offHook"), 2);
    const QList<int> answered = statesUntil(2);
    EXPECT_TRUE(answered.contains(8));
    ASSERT_FALSE(answered.isEmpty());
    ASSERT_EQ(answered.last(), 2);
    const QString digits = frames.filter(QStringLiteral("onDTMF")).join(QString());
    EXPECT_TRUE(digits.contains(QStringLiteral("\"1\""))) << digits.toStdString();
    client.drain(500);
    frames.clear();

    // Dialling out: through Kamailio to the far party, which answers; the agent hangs up.
    client.request(QStringLiteral("makeCall"), 3, QStringLiteral("{\"to\":\"%1\"}").arg(kFarNumber).toUtf8());
    ASSERT_EQ(statesUntil(8).value(1), 8) << "the far party answered";
    client.request(QStringLiteral("hangUp"), 4);
    const QList<int> states = statesUntil(2);
    ASSERT_FALSE(states.isEmpty());
    EXPECT_EQ(states.last(), 2);
}

// The provider restarts: its connection to the line closes and it has forgotten where the line
// is. The line registers again on a new connection without waiting for its registration to run
// out (an hour by default), and a call through the provider rings it.
TEST_P(OverTransport, ARestartedRegistrarHasTheLineRegisteredAgainOverANewConnection)
{
    const QString transport = QLatin1String(GetParam());
    startKamailio(siptest::freeUdpPort());
    configure(transport, QStringLiteral("sipTlsCaFile=%1\r\n").arg(certificates.caFile()));
    ASSERT_TRUE(detect().contains(QStringLiteral("\"success\":true")));
    ASSERT_EQ(statesUntil(2, 15000).value(0, -1), 2) << folder.dayLog().toStdString();

    ASSERT_TRUE(kamailio.startAgain());
    ASSERT_TRUE(portListens(transport == QLatin1String("tls") ? tlsPort : tcpPort));
    // The provider answers a caller 404 until the line has registered again; a refresh is not
    // news to the client, so the caller tries every two seconds.
    QString ringing;
    for (int attempt = 0; attempt < 8 && ringing.isEmpty(); ++attempt) {
        siptest::Sipp caller;
        ASSERT_TRUE(caller.callFrom("127.0.0.1", 1, "caller.xml", kamailio.port(),
                                    {{"FROM", "<sip:13912345678@127.0.0.1>"}, {"DIGIT", "1"}, {"HOLD_MS", "500"}}, "801"));
        ringing = client.frameContaining(QStringLiteral("\"state\":6"), 2000);
    }
    EXPECT_TRUE(ringing.contains(QStringLiteral("13912345678"))) << "no call through the restarted provider rang the line";
}

INSTANTIATE_TEST_SUITE_P(Transports, OverTransport, ::testing::Values("tcp", "tls"),
                         [](const auto& info) { return std::string(info.param); });

struct TlsTrust {
    const char* name;
    bool rightCa;     // sipTlsCaFile names the CA that issued the server's certificate
    const char* pin;  // "server": the server certificate's fingerprint; else as written
    bool verify;
    bool registers;
    const char* logLine; // what the day log says
};

TEST_F(SipTransports, TheServerIsTakenOnlyAsTheCaFilePinOrVerificationSettingSays)
{
    startKamailio(siptest::freeUdpPort());
    const TlsTrust cases[] = {
        {"a CA that did not issue the certificate", false, "", true, false, "TLS: the server's certificate was refused"},
        {"a pin of another certificate, though the CA vouches", true, "AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89",
         true, false, "is not a pinned one"},
        {"the server's own pin, whatever the CA", false, "server", true, true, "taken only with a pinned SHA-256 fingerprint"},
        {"verification off", false, "", false, true, "WARNING: sipTlsVerify=false"},
    };
    for (const TlsTrust& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramFolder line;
        line.addSipLibrary();
        ServiceProcess process{line};
        Client agent;
        const QString pin = QLatin1String(c.pin) == QLatin1String("server") ? certificates.serverFingerprint() : QLatin1String(c.pin);
        writeConfig(line, QStringLiteral("tls"),
                    QStringLiteral("sipTlsCaFile=%1\r\nsipTlsPin=%2\r\nsipTlsVerify=%3\r\n")
                        .arg(c.rightCa ? certificates.caFile() : certificates.otherCaFile(), pin,
                             c.verify ? QStringLiteral("true") : QStringLiteral("false")));
        ASSERT_TRUE(process.startOnFreePort() && agent.connectTo(process.port()));
        agent.request(QStringLiteral("checkDevice"), 1, "{\"n\":4}");
        QStringList taken;
        // Registered, the line is Ready; refused, it is out of Ready as after a failed
        // registration, with the reason in the day log.
        const QList<int> states = e2e::statesUntil(agent, c.registers ? 2 : 1, 20000, taken);
        ASSERT_FALSE(states.isEmpty()) << line.dayLog().toStdString();
        EXPECT_EQ(states.last(), c.registers ? 2 : 1) << line.dayLog().toStdString();
        if (!c.registers) {
            EXPECT_TRUE(waitFor([&] { return line.dayLog().contains(QStringLiteral("其他sip注册登录异常, 代码:503")); }));
            EXPECT_TRUE(waitFor([&] { return line.dayLog().contains(QStringLiteral("register state:503 status:TLS: the server's certificate was refused")); }));
            agent.drain(500);
            EXPECT_FALSE(agent.pending().join(QString()).contains(QStringLiteral("\"state\":2")));
            // A test login at the same server fails the same way.
            agent.request(QStringLiteral("sipLogin"), 7,
                          QStringLiteral("{\"sipUrl\":\"%1\",\"userName\":\"802\",\"password\":\"%2\"}")
                              .arg(registrar(QStringLiteral("tls")), QLatin1String(kPassword))
                              .toUtf8());
            const QString login = agent.frameContaining(QStringLiteral("onSipLoginResult"), 15000);
            EXPECT_TRUE(login.contains(QStringLiteral("\"success\":false"))) << login.toStdString();
        }
        EXPECT_TRUE(waitFor([&] { return line.dayLog().contains(QString::fromUtf8(c.logLine)); })) << line.dayLog().toStdString();
        process.process().terminate();
        EXPECT_TRUE(process.waitForExit(8000));
    }
}
TEST_F(SipTransports, SettingsTheLibraryCannotUseKeepTheLineDownWithTheReason)
{
    struct Case {
        const char* transport;
        const char* extra;
        const char* reason;
    };
    const Case cases[] = {
        {"sctp", "", "sipTransport is not udp, tcp or tls"},
        {"tls", "sipTlsPin=AB:CD\r\n", "sipTlsPin is not a list of SHA-256 fingerprints"},
        {"tls", "sipTlsCaFile=/nonexistent/ca.pem\r\n", "sipTlsCaFile cannot be read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        ProgramFolder line;
        line.addSipLibrary();
        ServiceProcess process{line};
        Client agent;
        writeConfig(line, QLatin1String(c.transport), QLatin1String(c.extra));
        ASSERT_TRUE(process.startOnFreePort() && agent.connectTo(process.port()));
        agent.request(QStringLiteral("checkDevice"), 1, "{\"n\":4}");
        const QString initialized = agent.frameContaining(QStringLiteral("\"state\":7"), 15000);
        EXPECT_TRUE(initialized.contains(QStringLiteral("\"success\":false"))) << initialized.toStdString();
        EXPECT_TRUE(waitFor([&] { return line.dayLog().contains(QStringLiteral("SIP transport settings not usable: ") + QLatin1String(c.reason)); }))
            << line.dayLog().toStdString();
        process.process().terminate();
        EXPECT_TRUE(process.waitForExit(8000));
    }
}

} // namespace
