#pragma once
// Shared set-up of the recognition tests: one application object (offscreen), the day log, and a
// temporary program folder with the recogniser stand-ins, per test process. Recordings are made
// with espeak-ng and sox.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace recognition_test {

// The program folder of this test process, with a trailing separator.
QString programDir();
// Writes "<name>-script.txt" beside the stand-ins ("msc", "rivAzidav", "rivAzidav20").
void writeScript(const QString& name, const QString& content);
QByteArray readFile(const QString& path);
QString readText(const QString& path);
QString dayLog();

struct Segment {
    enum Kind { Speech, Silence, Noise } kind;
    QString text;      // Speech: what espeak-ng says
    double seconds = 0; // Silence and Noise
};
Segment speech(const QString& text = QStringLiteral("the number you dialled is not in service"));
Segment silence(double seconds);
Segment noise(double seconds);
// An 8 kHz mono 16-bit WAV file (44-byte header) in folder, the segments one after another.
QString makeRecording(const QString& folder, const QString& name, const QList<Segment>& segments);

// The session folder a run made beside the recording, and a file in it.
QString sessionFolderOf(const QString& recording);
QStringList sessionFiles(const QString& recording, const QString& pattern);
// Lines of the session's recognition log.
QStringList asrLogLines(const QString& recording);

} // namespace recognition_test
