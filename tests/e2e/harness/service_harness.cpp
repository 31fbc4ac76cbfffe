/*
 * Runs the service as a child process in a temporary folder and talks to it. waitFor is the one
 * way to wait: it pumps the single application's event loop until a condition holds, and every
 * other helper blocks through it. ProgramFolder copies the program into a temporary folder, and
 * ServiceProcess starts it there with its own environment and optional limits. Client speaks the
 * length-prefixed link protocol and collects the frames it receives for the test to take.
 */
#include "harness/service_harness.h"

#include <QRegularExpression>

#include <grp.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDate>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QThread>
#include <QTimer>
#include <QtEndian>

#include <gtest/gtest.h>

namespace e2e {

namespace {

// One application object for the whole test binary: sockets and processes need its loop.
class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        // Never destroyed: it must outlive every socket and process object of the tests,
        // some of which are only released at static destruction.
        if (!QCoreApplication::instance())
            new QCoreApplication(mArgc, mArgv);
    }

private:
    // The argument count and array are members because the application object keeps referring to
    // them for as long as it lives; the array ends in a null pointer as argv must.
    int mArgc = 1;
    char mName[8] = "e2e";
    char* mArgv[2] = {mName, nullptr};
};

// Registering during static initialization makes the test framework run SetUp before the first
// test; the pointer is kept only so that the call happens.
[[maybe_unused]] ::testing::Environment* const kQtEnvironment
    = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

bool copyFile(const QString& from, const QString& to)
{
    // QFile::copy does not overwrite an existing file, so the target is removed first; copying the
    // permissions keeps the executable bit.
    QFile::remove(to);
    if (!QFile::copy(from, to))
        return false;
    QFile(to).setPermissions(QFile(from).permissions());
    return true;
}

} // namespace

bool waitFor(const std::function<bool()>& done, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        // The 10 ms single-shot timer wakes the otherwise blocking event wait, so done() is
        // checked again even when nothing else happens; done() is always checked once, even with a
        // zero time-out.
        QTimer wake;
        wake.setSingleShot(true);
        wake.start(10);
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

int freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    // The port is read while the probe holds it and released before returning, so the service can
    // bind it.
    const int port = probe.serverPort();
    probe.close();
    return port;
}

ProgramFolder::ProgramFolder(bool withDriver)
{
    // ORV_PROGRAM_DIR is a compile-time path to the build's program folder.
    const QString bin = QStringLiteral(ORV_PROGRAM_DIR);
    copyFile(bin + QStringLiteral("/orvbox"), mDir.filePath(QStringLiteral("orvbox")));
    if (withDriver) {
        QDir().mkpath(mDir.filePath(QStringLiteral("driver")));
        for (const char* name : {"libqnviccub.so", "libbridge.so"})
            copyFile(bin + QStringLiteral("/driver/") + QLatin1String(name),
                     mDir.filePath(QStringLiteral("driver/") + QLatin1String(name)));
    }
}

void ProgramFolder::addSipLibrary() const
{
    copyFile(QStringLiteral(ORV_PROGRAM_DIR) + QStringLiteral("/libpjsip_pb.so"), mDir.filePath(QStringLiteral("libpjsip_pb.so")));
}

void ProgramFolder::write(const QString& name, const QByteArray& content) const
{
    QFile file(mDir.filePath(name));
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(content);
}

QByteArray ProgramFolder::read(const QString& name) const
{
    // Absolute paths are read as given, which dayLog needs because dayLogPath returns a full path;
    // relative names resolve inside the folder, and an unreadable file gives an empty array.
    QFile file(name.startsWith(QLatin1Char('/')) ? name : mDir.filePath(name));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

QString ProgramFolder::dayLogPath(int robotIndex) const
{
    // Robot 2, for example, gives logs/log-2_ followed by today's date as yyyy-MM-dd and .log.
    return mDir.filePath(QStringLiteral("logs/log-%1_%2.log")
                             .arg(robotIndex)
                             .arg(QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"))));
}

QString ProgramFolder::dayLog(int robotIndex) const
{
    return QString::fromUtf8(read(dayLogPath(robotIndex)));
}

ServiceProcess::ServiceProcess(const ProgramFolder& folder)
    : mFolder(folder)
    , mEnv(QProcessEnvironment::systemEnvironment())
{
    // Keep per-user files of the service inside the test's folder.
    mEnv.insert(QStringLiteral("HOME"), folder.path());
    mEnv.insert(QStringLiteral("XDG_DATA_HOME"), folder.file(QStringLiteral("home/data")));
    mEnv.insert(QStringLiteral("XDG_CONFIG_HOME"), folder.file(QStringLiteral("home/config")));
    mEnv.insert(QStringLiteral("XDG_RUNTIME_DIR"), folder.path());
    // Without these variables the service finds no display server to connect to.
    mEnv.remove(QStringLiteral("DISPLAY"));
    mEnv.remove(QStringLiteral("WAYLAND_DISPLAY"));
    // Standard error goes straight to the test's own output while standard output stays readable;
    // captureOutput switches to separate channels so that both can be read.
    mProcess.setProcessChannelMode(QProcess::ForwardedErrorChannel);
}

ServiceProcess::~ServiceProcess()
{
    if (mProcess.state() != QProcess::NotRunning) {
        mProcess.kill();
        mProcess.waitForFinished(3000);
    }
}

void ServiceProcess::setEnvironment(const QString& name, const QString& value)
{
    mEnv.insert(name, value);
}

void ServiceProcess::unsetEnvironment(const QString& name)
{
    mEnv.remove(name);
}

void ServiceProcess::captureOutput()
{
    mProcess.setProcessChannelMode(QProcess::SeparateChannels);
}

QString ServiceProcess::standardOutput()
{
    // Reading drains the process's buffer, so output is accumulated here and each call returns
    // everything collected so far.
    mOut += mProcess.readAllStandardOutput();
    return QString::fromLocal8Bit(mOut);
}

QString ServiceProcess::standardError()
{
    mErr += mProcess.readAllStandardError();
    return QString::fromLocal8Bit(mErr);
}

bool ServiceProcess::start(const QStringList& args)
{
    mProcess.setProcessEnvironment(mEnv);
    mProcess.setWorkingDirectory(mFolder.path());
    const rlim_t limit = static_cast<rlim_t>(mOpenFileLimit);
    const bool dropRoot = mOrdinaryUser && getuid() == 0;
    if (limit > 0 || dropRoot) {
        // The modifier runs in the child between fork and exec; both the soft and hard limits are
        // set to the same value.
        mProcess.setChildProcessModifier([limit, dropRoot] {
            if (limit > 0) {
                const rlimit files{limit, limit};
                setrlimit(RLIMIT_NOFILE, &files);
            }
            if (dropRoot) {
                constexpr uid_t kNobody = 65534;
                // Groups and group id are dropped before the user id, because once the user id is
                // no longer root the others can no longer change; on any failure the child exits
                // with 127 rather than running as root.
                if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)
                    _exit(127);
            }
        });
    }
    mProcess.start(mFolder.file(QStringLiteral("orvbox")), args);
    if (!mProcess.waitForStarted(5000))
        return false;
    // The last "--l=" argument gives the port; with none, start succeeds as soon as the process
    // has started.
    for (const QString& arg : args) {
        if (arg.startsWith(QLatin1String("--l=")))
            mPort = arg.mid(4).toInt();
    }
    if (mPort == 0)
        return true;
    // A new connection is tried each turn with a 100 ms limit; an exited process also ends the
    // wait, and the final state check turns that case into false.
    return waitFor([this] {
        if (mProcess.state() == QProcess::NotRunning)
            return true;
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(mPort));
        const bool up = probe.waitForConnected(100);
        probe.abort();
        return up;
    }, 10000) && mProcess.state() == QProcess::Running;
}

bool ServiceProcess::startOnFreePort(const QStringList& args)
{
    return start(QStringList{QStringLiteral("--l=%1").arg(freePort())} + args);
}

bool ServiceProcess::waitForExit(int timeoutMs)
{
    return waitFor([this] { return mProcess.state() == QProcess::NotRunning; }, timeoutMs);
}

bool ServiceProcess::running() const
{
    return mProcess.state() != QProcess::NotRunning;
}

bool Client::connectTo(int port, int timeoutMs)
{
    QObject::connect(&mSocket, &QTcpSocket::readyRead, [this] { readAvailable(); });
    QObject::connect(&mSocket, &QTcpSocket::connected, [this] { mConnected = true; });
    mSocket.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
    return waitFor([this] { return mConnected; }, timeoutMs);
}

void Client::sendFramed(const QByteArray& payload)
{
    QByteArray header(4, Qt::Uninitialized);
    // The header holds the payload length minus one, little-endian; readAvailable adds the one
    // back, so a 10-byte payload is sent with header 9.
    qToLittleEndian<qint32>(static_cast<qint32>(payload.size() - 1), header.data());
    mSocket.write(header + payload);
    mSocket.flush();
}

void Client::sendRaw(const QByteArray& bytes)
{
    mSocket.write(bytes);
    mSocket.flush();
}

void Client::request(const QString& route, int id, const QByteArray& bodyJson)
{
    // The route and body are inserted as they are, so the route must need no JSON escaping and the
    // body must already be valid JSON.
    sendFramed(QStringLiteral("{\"t\":4,\"r\":\"%1\",\"i\":%2,\"b\":").arg(route).arg(id).toUtf8()
               + bodyJson + "}");
}

void Client::handshake(const QString& user)
{
    sendFramed(QStringLiteral("{\"t\":0,\"b\":{\"user\":\"%1\"}}").arg(user).toUtf8());
}

void Client::setReading(bool on)
{
    // Data that arrived while reading was off stays in the socket, so it is collected now rather
    // than waiting for a readyRead that may never come.
    mReading = on;
    if (on)
        readAvailable();
}

void Client::readAvailable()
{
    if (!mReading)
        return;
    mBuffer.append(mSocket.readAll());
    // A frame is a 4-byte header followed by header + 1 bytes: with header 9 the buffer needs 14
    // bytes and the frame is bytes 4 to 13. The loop takes every complete frame and stops at a
    // partial one or at a negative header.
    while (mBuffer.size() >= 4) {
        const qint32 header = qFromLittleEndian<qint32>(mBuffer.constData());
        if (header < 0 || mBuffer.size() < header + 5)
            break;
        mFrames.append(QString::fromUtf8(mBuffer.mid(4, header + 1)));
        mBuffer.remove(0, header + 5);
    }
}

QString Client::nextFrame(int timeoutMs)
{
    if (!waitFor([this] { return !mFrames.isEmpty(); }, timeoutMs))
        return QString();
    return mFrames.takeFirst();
}

QString Client::frameContaining(const QString& text, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        // Each wait gets only the time left, so all frames skipped share one time-out; frames
        // without the text are consumed and lost.
        const QString frame = nextFrame(static_cast<int>(qMax<qint64>(0, deadline.remainingTime())));
        if (frame.isEmpty())
            return QString();
        if (frame.contains(text))
            return frame;
    }
}

void Client::drain(int quietMs)
{
    // Events run for quietMs so that late frames arrive, and then every collected frame is thrown
    // away.
    waitFor([] { return false; }, quietMs);
    mFrames.clear();
}

bool Client::waitForDisconnect(int timeoutMs)
{
    return waitFor([this] { return mSocket.state() == QAbstractSocket::UnconnectedState; }, timeoutMs);
}

QList<int> statesUntil(Client& client, int lastState, int timeoutMs, QStringList& frames)
{
    QList<int> states;
    const QRegularExpression re(QStringLiteral("onCallStateChange.*\"state\":(\\d+)"));
    // Each turn takes the state numbers from the pending frames, copies those frames into frames
    // and clears them with drain(0), which waits no time at all; the outer waitFor is what lets
    // new frames arrive.
    waitFor([&] {
        for (const QString& frame : client.pending()) {
            const auto m = re.match(frame);
            if (m.hasMatch())
                states << m.captured(1).toInt();
        }
        frames += client.pending();
        client.drain(0);
        // Only the last state is compared, so if lastState arrives and is followed by another
        // state, waiting goes on.
        return !states.isEmpty() && states.last() == lastState;
    }, timeoutMs);
    return states;
}

} // namespace e2e
