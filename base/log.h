#pragma once
#include <QObject>
#include <QString>
#include <QStringList>

class QFile;

// The day log: one file per day and robot index, opened for appending and kept open. A file
// that reaches the size limit continues in a numbered file of the same day ("....1.log" and on);
// when the last numbered file is full, the rest of the day is dropped with one closing line, so a
// flood of messages can never fill the disk.
class DayLog {
public:
    static constexpr qint64 kDefaultMaxFileBytes = 100LL * 1024 * 1024;
    static constexpr int kMaxFilesPerDay = 10;

    static DayLog& instance();

    void setMaxFileBytes(qint64 bytes) { mMaxFileBytes = bytes; }
    qint64 maxFileBytes() const { return mMaxFileBytes; }

    // Sets the log folder and opens today's file.
    void open(const QString& folder);
    // Switches to today's file when the date has changed since it was opened.
    void RollLogFile();
    void write(const QString& line);
    // Hands every written line to the kernel now.
    void flush();
    QString path() const { return mPath; }

    // The day's first file name; part n > 0 is the same name with ".n" before ".log".
    static QString dayFileName(int robotIndex, int part = 0);

private:
    bool OpenLogFile();
    void closeFile();
    // Moves on to the next numbered file of the day; false when the day has no file left.
    bool nextPart();
    QString mFolder;
    QString mPath;
    QFile* mFile = nullptr;
    bool mFlushPending = false;
    qint64 mMaxFileBytes = kDefaultMaxFileBytes;
    qint64 mSize = 0;
    int mPart = 0;
    bool mFull = false;
};

// Model of the on-screen log: the window renders what is appended here.
class ScreenLog : public QObject {
    Q_OBJECT
public:
    static ScreenLog& instance();
    void append(const QString& line);
    void clear() { mLines.clear(); }
    const QStringList& lines() const { return mLines; }

signals:
    void lineAppended(const QString& line);

private:
    QStringList mLines;
};

// Text that came from outside, made safe for one log line: CR, LF, tab, NUL and the other control
// characters (and the Unicode line separators) are written as escapes.
QString escapeForLog(const QString& text);
// Text cut to at most maxChars characters, with its full length noted when it was cut.
QString clipForLog(const QString& text, int maxChars);

// A log line: date and time, revision, then the values joined by tabs. Every value is escaped, so
// nothing written can start a line of its own, and a line is cut at kMaxLogLineChars.
constexpr int kMaxLogLineChars = 8000;
void Trace(const QString& text);
void Trace(const QStringList& values);
// Trace only while enter/leave tracing is on.
void TraceDebug(const QString& text);
// Log plus the on-screen log.
void PrintInForm(const QString& text);
// Time-stamped PrintInForm that the caller can switch off.
void showMsg(const QString& text, bool show = true);
// Messages that must reach the screen when the window exists.
void LogMessage(const QString& text);
// Prefix of a screen line: "hh:mm:ss:" plus the last three digits of the tick, and a space.
QString screenTimePrefix(int tick);

// Folder used by the "open log" button.
QString GetLogFileFolder(int activeDeviceKind);
