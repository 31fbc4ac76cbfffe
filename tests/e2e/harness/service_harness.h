#pragma once
#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <functional>
#include <memory>

namespace e2e {

// Lets events run until done() or the time-out; true when done() turned true.
bool waitFor(const std::function<bool()>& done, int timeoutMs = 5000);
// A port on 127.0.0.1 that nothing listens on right now.
int freePort();

// A temporary program folder holding a copy of the service and, on request, the voice-box
// libraries under driver/.
class ProgramFolder {
public:
    explicit ProgramFolder(bool withDriver = false);
    QString path() const { return mDir.path(); }
    QString file(const QString& name) const { return mDir.filePath(name); }
    // Copies the SIP library from the build's program folder.
    void addSipLibrary() const;
    void write(const QString& name, const QByteArray& content) const;
    QByteArray read(const QString& name) const;
    // Today's day log for the robot index.
    QString dayLogPath(int robotIndex = 0) const;
    QString dayLog(int robotIndex = 0) const;

private:
    QTemporaryDir mDir;
};

// The service running as a process in a program folder.
class ServiceProcess {
public:
    explicit ServiceProcess(const ProgramFolder& folder);
    ~ServiceProcess();

    // Starts with the arguments; with a "--l=" argument it waits until that port listens.
    bool start(const QStringList& args);
    // Starts with "--l=" on a free port plus the arguments.
    bool startOnFreePort(const QStringList& args = {});
    int port() const { return mPort; }
    bool waitForExit(int timeoutMs = 5000);
    bool running() const;
    int exitCode() const { return mProcess.exitCode(); }
    QProcess::ExitStatus exitStatus() const { return mProcess.exitStatus(); }
    qint64 pid() const { return mProcess.processId(); }
    QProcess& process() { return mProcess; }
    void setEnvironment(const QString& name, const QString& value);
    // Starts the service with at most this many open files (its descriptor limit).
    void setOpenFileLimit(int limit) { mOpenFileLimit = limit; }
    // Starts the service as a user who is not root (nobody, when the test runs as root, since
    // root writes anywhere), so that a folder without write permission cannot be written.
    void runAsOrdinaryUser() { mOrdinaryUser = true; }
    void unsetEnvironment(const QString& name);
    // Keeps what the service writes to standard output and error instead of passing it on.
    void captureOutput();
    QString standardOutput();
    QString standardError();

private:
    const ProgramFolder& mFolder;
    QProcess mProcess;
    QProcessEnvironment mEnv;
    int mPort = 0;
    int mOpenFileLimit = 0;
    bool mOrdinaryUser = false;
    QByteArray mOut;
    QByteArray mErr;
};

// A client of the link: sends framed or raw bytes and collects every frame it receives.
class Client {
public:
    bool connectTo(int port, int timeoutMs = 3000);
    void sendFramed(const QByteArray& payload);
    void sendRaw(const QByteArray& bytes);
    // Sends a request {"t":4,"r":route,"i":id,"b":body}.
    void request(const QString& route, int id, const QByteArray& bodyJson = "{}");
    void handshake(const QString& user = QStringLiteral("tester"));

    // Waits for the next frame not yet taken; empty when none came in time.
    QString nextFrame(int timeoutMs = 3000);
    // Waits for a frame that contains the text; frames before it are consumed.
    QString frameContaining(const QString& text, int timeoutMs = 3000);
    // Frames received and not yet taken.
    QStringList pending() const { return mFrames; }
    void drain(int quietMs = 200);
    bool waitForDisconnect(int timeoutMs = 3000);
    bool isConnected() const { return mSocket.state() == QAbstractSocket::ConnectedState; }
    QTcpSocket& socket() { return mSocket; }
    // When false, the client stops reading from its socket.
    void setReading(bool on);

private:
    void readAvailable();

    QTcpSocket mSocket;
    QByteArray mBuffer;
    QStringList mFrames;
    bool mReading = true;
    bool mConnected = false;
};

// The states of the onCallStateChange events the client receives until lastState arrives or the
// time runs out, in order; every frame taken meanwhile is appended to frames.
QList<int> statesUntil(Client& client, int lastState, int timeoutMs, QStringList& frames);

} // namespace e2e
