/*
 * Writes the service's log lines to the day log file and to the on-screen log model. Trace builds
 * a line from a per-second prefix and escaped values, clips it, and hands it to DayLog::write.
 * DayLog::write opens the current file when needed, moves on to a numbered part before the size
 * limit would be passed, and queues one flush per event-loop pass. PrintInForm, showMsg and
 * LogMessage also append to ScreenLog, which emits lineAppended for the window.
 */
#include "base/log.h"

#include "base/clock.h"
#include "base/process_state.h"
#include "base/startup.h"
#include "base/text_codec.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QTimer>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <algorithm>

namespace {

// The line prefix changes once a second; building it reads the local time zone, which is far
// dearer than the rest of a log line, so it is built once per second.
const QString& linePrefix()
{
    // The cache lives in function statics, so every caller shares one prefix that is rebuilt only
    // when the epoch second changes.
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

DayLog& DayLog::instance()
{
    static DayLog log;
    return log;
}

QString DayLog::dayFileName(int robotIndex, int part)
{
    const QString date = QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
    if (part == 0)
        return QStringLiteral("log-%1_%2.log").arg(robotIndex).arg(date);
    return QStringLiteral("log-%1_%2.%3.log").arg(robotIndex).arg(date).arg(part);
}

void DayLog::closeFile()
{
    if (mFile) {
        mFile->close();
        delete mFile;
        mFile = nullptr;
    }
}

void DayLog::open(const QString& folder)
{
    QDir().mkpath(folder);
    closeFile();
    mFolder = folder;
    mPart = 0;
    mFull = false;
    // Always starts from part 0; OpenLogFile then skips forward past any parts that are already
    // full.
    mPath = QDir(folder).filePath(dayFileName(processState().robotIndex));
    OpenLogFile();
}

bool DayLog::OpenLogFile()
{
    if (mFile)
        return true;
    if (mPath.isEmpty() || mFull)
        return false;
    // A restart later in the day goes on in the first file that still has room.
    while (QFileInfo(mPath).size() >= mMaxFileBytes) {
        // A day has ten parts, 0 to 9. When part 9 is itself full, the day is marked full and no
        // file is opened.
        if (mPart + 1 >= kMaxFilesPerDay) {
            mFull = true;
            return false;
        }
        mPath = QDir(mFolder).filePath(dayFileName(processState().robotIndex, ++mPart));
    }
    auto* file = new QFile(mPath);
    if (!file->open(QIODevice::WriteOnly | QIODevice::Append)) {
        delete file;
        return false;
    }
    mFile = file;
    // Appending keeps what an earlier run wrote, so the running size starts from the file's
    // current length.
    mSize = file->size();
    return true;
}

bool DayLog::nextPart()
{
    closeFile();
    if (mPart + 1 >= kMaxFilesPerDay) {
        mFull = true;
        return false;
    }
    mPath = QDir(mFolder).filePath(dayFileName(processState().robotIndex, ++mPart));
    return OpenLogFile();
}

void DayLog::RollLogFile()
{
    if (mPath.isEmpty())
        return;
    const QString name = dayFileName(processState().robotIndex);
    // The current file is still today's when its name matches today's name for the current part;
    // only a change of date makes them differ.
    if (mPart == 0 && QFileInfo(mPath).fileName() == name)
        return;
    if (mPart > 0 && QFileInfo(mPath).fileName() == dayFileName(processState().robotIndex, mPart))
        return;
    closeFile();
    mPart = 0;
    mFull = false;
    mPath = QDir(mFolder).filePath(name);
    OpenLogFile();
}

void DayLog::write(const QString& line)
{
    if (!OpenLogFile())
        return;
    const QByteArray bytes = encodeOutgoing(line) + "\r\n";
    // Example with a 100-byte limit: mSize 90 plus a 12-byte line gives 102, so the line goes to
    // the next part instead.
    if (mSize + bytes.size() > mMaxFileBytes) {
        if (mPart + 1 >= kMaxFilesPerDay) {
            // The closing notice is written to the last part even though it passes the limit.
            // mSize is not updated because the file is closed right after.
            mFile->write(encodeOutgoing(linePrefix() + QStringLiteral("day log limit reached, the rest of today is not logged"))
                         + "\r\n");
            mFile->flush();
            closeFile();
            mFull = true;
            return;
        }
        if (!nextPart())
            return;
    }
    mFile->write(bytes);
    mSize += bytes.size();
    // The lines of one burst of work reach the kernel together, as soon as the event loop has
    // finished it: a killed process loses at most the lines of the moment it was killed.
    if (!QCoreApplication::instance()) {
        mFile->flush();
        return;
    }
    // mFlushPending keeps a single queued flush no matter how many lines arrive before it runs;
    // flush clears it again.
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


QString escapeForLog(const QString& text)
{
    const auto needsEscape = [](QChar c) {
        const char16_t u = c.unicode();
        // 0x85 is NEL; 0x2028 and 0x2029 are the Unicode line and paragraph separators.
        return u < 0x20 || u == 0x7f || u == 0x85 || u == 0x2028 || u == 0x2029;
    };
    if (std::none_of(text.cbegin(), text.cend(), needsEscape))
        return text;
    QString out;
    out.reserve(text.size() + 16);
    for (const QChar c : text) {
        if (!needsEscape(c)) {
            out += c;
            continue;
        }
        switch (c.unicode()) {
        case '\r': out += QLatin1String("\\r"); break;
        case '\n': out += QLatin1String("\\n"); break;
        case '\t': out += QLatin1String("\\t"); break;
        case 0: out += QLatin1String("\\0"); break;
        default: out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0')); break;
        }
    }
    return out;
}

QString clipForLog(const QString& text, int maxChars)
{
    if (text.size() <= maxChars)
        return text;
    // Example: 9000 characters with maxChars 8000 give the first 8000 followed by the note "(cut,
    // 9000 characters in all)".
    return text.left(maxChars) + QStringLiteral("... (cut, %1 characters in all)").arg(text.size());
}

void Trace(const QStringList& values)
{
    QString line = linePrefix();
    for (qsizetype i = 0; i < values.size(); ++i) {
        if (i > 0)
            line += QLatin1Char('\t');
        line += escapeForLog(values[i]);
    }
    // The clip applies to the whole escaped line, prefix included, so escapes that lengthen a
    // value count toward the 8000.
    DayLog::instance().write(clipForLog(line, kMaxLogLineChars));
}

void Trace(const QString& text)
{
    Trace(QStringList{text});
}

void TraceDebug(const QString& text)
{
    if (processState().verboseTrace)
        Trace(text);
}

void PrintInForm(const QString& text)
{
    if (processState().quitting)
        return;
    Trace(text);
    ScreenLog::instance().append(text);
}

QString screenTimePrefix(int tick)
{
    // Tick 123456 gives "456"; a tick under 100 gives fewer than three digits, such as "7".
    const QString digits = QString::number(tick).right(3);
    return QTime::currentTime().toString(QStringLiteral("HH:mm:ss")) + QLatin1Char(':') + digits
           + QLatin1Char(' ');
}

void showMsg(const QString& text, bool show)
{
    if (!show || processState().quitting)
        return;
    PrintInForm(screenTimePrefix(tickNow()) + text);
}

void LogMessage(const QString& text)
{
    Trace(text);
    // The text is traced once as given and once more with the screen prefix. The second trace goes
    // through showMsg and PrintInForm when the window exists, and directly otherwise. Once
    // quitting, only the first trace is written.
    if (processState().mainWindowLoaded)
        showMsg(text, true);
    else if (!processState().quitting)
        Trace(screenTimePrefix(tickNow()) + text);
}

QString GetLogFileFolder(int activeDeviceKind)
{
    QString folder;
    if (startup().aiMode) {
        const QString appData = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
        // In AI mode, device kind 4 selects the ZURov folder and any other kind selects VORado.
        folder = appData + (activeDeviceKind == 4 ? QStringLiteral("/ZURov/logs")
                                                  : QStringLiteral("/VORado/logs"));
    } else {
        folder = dataFolder() + QStringLiteral("logs");
    }
    QDir().mkpath(folder);
    return QDir::toNativeSeparators(folder);
}
