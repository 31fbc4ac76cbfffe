/*
 * Keeps the day log file and the on-screen log history, and routes every trace call to them.
 * DayLog holds the current path and one open file. write reopens the file when needed and appends
 * the encoded line with CRLF. It batches flushes into a single zero-delay timer per pass of the
 * event loop. Trace builds a once-a-second prefix; PrintInForm and showMsg add the text to
 * ScreenLog, which keeps a capped list and signals each new line.
 */
#include "host/log.h"

#include "host/clock.h"
#include "host/startup.h"
#include "host/text_codec.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QTimer>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

DayLog& DayLog::instance()
{
    static DayLog log;
    return log;
}

// Robot index 2 gives "log-2_" followed by today's yyyy-MM-dd date and ".log".
QString DayLog::dayFileName(int robotIndex)
{
    return QStringLiteral("log-%1_%2.log")
        .arg(robotIndex)
        .arg(QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")));
}

void DayLog::open(const QString& folder)
{
    QDir().mkpath(folder);
    // An already open file is closed first so open can move the log to a new folder.
    if (mFile) {
        mFile->close();
        delete mFile;
        mFile = nullptr;
    }
    mPath = QDir(folder).filePath(dayFileName(startup().robotIndex));
    OpenLogFile();
}

bool DayLog::OpenLogFile()
{
    // When the file is not open, each write tries again; an empty path means open was never
    // called, and the line is dropped.
    if (mFile)
        return true;
    if (mPath.isEmpty())
        return false;
    auto* file = new QFile(mPath);
    if (!file->open(QIODevice::WriteOnly | QIODevice::Append)) {
        delete file;
        return false;
    }
    mFile = file;
    return true;
}

void DayLog::RollLogFile()
{
    if (mPath.isEmpty())
        return;
    const QString name = dayFileName(startup().robotIndex);
    QFileInfo current(mPath);
    // Same name means the date has not changed, so the open file stays in use.
    if (current.fileName() == name)
        return;
    mPath = current.dir().filePath(name);
    if (mFile) {
        mFile->close();
        delete mFile;
        mFile = nullptr;
    }
    OpenLogFile();
}

void DayLog::write(const QString& line)
{
    if (!OpenLogFile())
        return;
    mFile->write(encodeOutgoing(line) + "\r\n");
    // The lines of one burst of work reach the kernel together, as soon as the event loop has
    // finished it: a killed process loses at most the lines of the moment it was killed.
    if (!QCoreApplication::instance()) {
        mFile->flush();
        return;
    }
    // Only the first write of a burst schedules a flush; flush clears the flag so the next burst
    // schedules again.
    if (!mFlushPending) {
        mFlushPending = true;
        QTimer::singleShot(0, QCoreApplication::instance(), [this] { flush(); });
    }
}

void DayLog::flush()
{
    mFlushPending = false;
    if (mFile)
        mFile->flush();
}

ScreenLog& ScreenLog::instance()
{
    static ScreenLog log;
    return log;
}

void ScreenLog::append(const QString& line)
{
    mLines.append(line);
    // The window only shows recent history; the day log keeps everything.
    if (mLines.size() > 5000)
        mLines.erase(mLines.begin(), mLines.begin() + 1000);
    emit lineAppended(line);
}

namespace {

// The line prefix changes once a second; building it reads the local time zone, which is far
// dearer than the rest of a log line, so it is built once per second.
const QString& linePrefix()
{
    static qint64 second = -1;
    static QString prefix;
    const qint64 now = QDateTime::currentMSecsSinceEpoch() / 1000;
    if (now != second) {
        second = now;
        prefix = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd HHmmss"))
                 + QLatin1Char('\t') + QString::number(revisionNumber()) + QLatin1Char('\t');
    }
    return prefix;
}

} // namespace

void Trace(const QStringList& values)
{
    DayLog::instance().write(linePrefix() + values.join(QLatin1Char('\t')));
}

void Trace(const QString& text)
{
    Trace(QStringList{text});
}

void TraceDebug(const QString& text)
{
    if (startup().verboseTrace)
        Trace(text);
}

void PrintInForm(const QString& text)
{
    if (startup().quitting)
        return;
    Trace(text);
    ScreenLog::instance().append(text);
}

QString screenTimePrefix(int tick)
{
    // Tick 123456 gives "456"; tick 7 gives "7", not padded.
    const QString digits = QString::number(tick).right(3);
    return QTime::currentTime().toString(QStringLiteral("HH:mm:ss")) + QLatin1Char(':') + digits
           + QLatin1Char(' ');
}

void showMsg(const QString& text, bool show)
{
    if (!show || startup().quitting)
        return;
    PrintInForm(screenTimePrefix(tickNow()) + text);
}

void LogMessage(const QString& text)
{
    Trace(text);
    // With the window loaded the text is traced once plain and again with the screen prefix
    // through showMsg.
    if (startup().mainWindowLoaded)
        showMsg(text, true);
    else if (!startup().quitting)
        Trace(screenTimePrefix(tickNow()) + text);
}

QString GetLogFileFolder(int activeDeviceKind)
{
    QString folder;
    if (startup().aiMode) {
        const QString appData = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
        // Kind 4 picks the first folder under the generic data location and every other kind the
        // second.
        folder = appData + (activeDeviceKind == 4 ? QStringLiteral("/ZURov/logs")
                                                  : QStringLiteral("/VORado/logs"));
    } else {
        folder = programFolder() + QStringLiteral("logs");
    }
    QDir().mkpath(folder);
    return QDir::toNativeSeparators(folder);
}
