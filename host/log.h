#pragma once
#include <QObject>
#include <QString>
#include <QStringList>

class QFile;

// The day log: one file per day and robot index, opened for appending and kept open.
class DayLog {
public:
    static DayLog& instance();

    // Sets the log folder and opens today's file.
    void open(const QString& folder);
    // Switches to today's file when the date has changed since it was opened.
    void RollLogFile();
    void write(const QString& line);
    // Hands every written line to the kernel now.
    void flush();
    QString path() const { return mPath; }

    static QString dayFileName(int robotIndex);

private:
    bool OpenLogFile();
    QString mPath;
    QFile* mFile = nullptr;
    bool mFlushPending = false;
};

// Model of the on-screen log: the window renders what is appended here.
class ScreenLog : public QObject {
    Q_OBJECT
public:
    static ScreenLog& instance();
    void append(const QString& line);
    const QStringList& lines() const { return mLines; }

signals:
    void lineAppended(const QString& line);

private:
    QStringList mLines;
};

// A log line: date and time, revision, then the values joined by tabs.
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
