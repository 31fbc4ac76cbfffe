/*
 * Prepares, once per test process and before any test runs, a headless Qt application, a private
 * settings home and a temporary program folder holding copies of the kStandIns libraries, with the
 * day log under its logs folder. A listener deletes every *-script.txt in that folder as each test
 * starts, so a test sees only the scripts it writes through writeScript. makeRecording builds WAV
 * files from speech, silence and noise segments by running espeak-ng and sox as child processes.
 * The session helpers then find the folder a recognition run left beside a recording and read its
 * split files and recognition log.
 */
#include "recognition_fixture.h"

#include "base/log.h"
#include "base/startup.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace recognition_test {

namespace {

// Copied from ORV_PROGRAM_DIR into the temporary folder. SetUp fails with the name of the first
// one that cannot be copied.
const char* const kStandIns[] = {"libmsc.so", "libvoVuvidi.so", "librivAzidav.so", "librivAzidav20.so"};

class RecognitionEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        // The offscreen platform lets QApplication start without a display.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static QTemporaryDir home; // the user's settings store stays private
        qputenv("XDG_CONFIG_HOME", home.path().toLocal8Bit());
        // Static because QApplication keeps referring to argc and argv for as long as it exists.
        static int argc = 1;
        static char name[] = "recognition_tests";
        static char* argv[] = {name, nullptr};
        new QApplication(argc, argv);
        // Static so the folder and the libraries copied into it outlast SetUp. QTemporaryDir
        // removes its folder only when destroyed, here at process exit.
        static QTemporaryDir folder;
        // The trailing separator lets programDir() + a file name form a path inside the folder, as
        // every helper here does.
        startupBeforeStart().programFolder = folder.path() + QDir::separator();
        for (const char* lib : kStandIns) {
            const QString from = QStringLiteral(ORV_PROGRAM_DIR "/") + QLatin1String(lib);
            // QFile::copy fails if the target already exists or the source is absent. The ASSERT
            // then ends the set-up at that library.
            ASSERT_TRUE(QFile::copy(from, programDir() + QLatin1String(lib))) << lib;
        }
        // The day log lives in the program folder's logs folder, where the tests also read
        // log-recognizer.log.
        DayLog::instance().open(programDir() + QStringLiteral("logs"));
    }
};

// Every test starts without scripts: the stand-ins then answer 0 and recognise nothing.
class ScriptReset : public ::testing::EmptyTestEventListener {
    // Runs before each test and after the environment's SetUp, so programDir is already set. Only
    // regular files matching *-script.txt are removed.
    void OnTestStart(const ::testing::TestInfo&) override
    {
        for (const QString& name : QDir(programDir()).entryList({QStringLiteral("*-script.txt")}, QDir::Files))
            QFile::remove(programDir() + name);
    }
};

// Registering during static initialisation puts the listener in place before any test starts, with
// nothing needed in main.
[[maybe_unused]] const bool kScriptReset = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new ScriptReset);
    return true;
}();

[[maybe_unused]] ::testing::Environment* const kEnvironment
    = ::testing::AddGlobalTestEnvironment(new RecognitionEnvironment);

// Starts a tool and waits up to 30 s. A timeout or a non-zero exit fails the test with the program
// name and its standard error. Being ASSERTs in a void helper, they return from run only, and the
// caller carries on.
void run(const QString& program, const QStringList& args)
{
    QProcess process;
    process.start(program, args);
    ASSERT_TRUE(process.waitForFinished(30000)) << program.toStdString();
    ASSERT_EQ(process.exitCode(), 0) << program.toStdString() << ": " << process.readAllStandardError().toStdString();
}

} // namespace

QString programDir()
{
    return programFolder();
}

void writeScript(const QString& name, const QString& content)
{
    // Truncate replaces any script written earlier under the same name.
    QFile file(programDir() + name + QStringLiteral("-script.txt"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content.toUtf8());
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    // A missing or unreadable file reads as an empty array, which readText turns into an empty
    // string.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString readText(const QString& path)
{
    return QString::fromUtf8(readFile(path));
}

QString dayLog()
{
    // Flushes first so lines still buffered by DayLog are in the file read back.
    DayLog::instance().flush();
    return readText(DayLog::instance().path());
}

Segment speech(const QString& text)
{
    return {Segment::Speech, text, 0};
}

Segment silence(double seconds)
{
    return {Segment::Silence, {}, seconds};
}

Segment noise(double seconds)
{
    return {Segment::Noise, {}, seconds};
}

QString makeRecording(const QString& folder, const QString& name, const QList<Segment>& segments)
{
    // sox output options of 8000 Hz, one channel and 16-bit signed samples. They follow each input
    // so every part has the same format and the parts can be joined.
    const QStringList format{QStringLiteral("-r"), QStringLiteral("8000"), QStringLiteral("-c"), QStringLiteral("1"),
                             QStringLiteral("-b"), QStringLiteral("16"), QStringLiteral("-e"),
                             QStringLiteral("signed-integer")};
    QStringList parts;
    for (int i = 0; i < segments.size(); ++i) {
        const Segment& s = segments[i];
        // Parts are dot-prefixed temporaries in the target folder, numbered by segment index.
        const QString part = folder + QStringLiteral("/.part%1.wav").arg(i);
        if (s.kind == Segment::Speech) {
            const QString voice = folder + QStringLiteral("/.voice%1.wav").arg(i);
            run(QStringLiteral("espeak-ng"), {QStringLiteral("-w"), voice, s.text});
            // Converts espeak-ng's output to the shared format and normalises its peak to -1 dB.
            run(QStringLiteral("sox"), QStringList{voice} + format + QStringList{part, QStringLiteral("norm"), QStringLiteral("-1")});
            QFile::remove(voice);
        } else if (s.kind == Segment::Silence) {
            // -n is sox's null input. Trimming it to the segment length gives that many seconds of
            // silence.
            run(QStringLiteral("sox"), QStringList{QStringLiteral("-n")} + format
                                           + QStringList{part, QStringLiteral("trim"), QStringLiteral("0"), QString::number(s.seconds)});
        } else {
            // White noise at volume 0.02 for the segment's length.
            run(QStringLiteral("sox"), QStringList{QStringLiteral("-n")} + format
                                           + QStringList{part, QStringLiteral("synth"), QString::number(s.seconds),
                                                         QStringLiteral("whitenoise"), QStringLiteral("vol"), QStringLiteral("0.02")});
        }
        parts << part;
    }
    const QString path = folder + QLatin1Char('/') + name;
    // A single part is just renamed, and sox runs only to join two or more parts in order. The
    // removal loop below then finds nothing to remove for a renamed part.
    if (parts.size() == 1)
        QFile::rename(parts.first(), path);
    else
        run(QStringLiteral("sox"), parts + QStringList{path});
    for (const QString& part : parts)
        QFile::remove(part);
    return path;
}

QString sessionFolderOf(const QString& recording)
{
    const QFileInfo info(recording);
    // Run folders are named after the recording's complete base name and a dash. If several match,
    // the last listed is taken; none gives an empty string.
    const QStringList found = info.dir().entryList({info.completeBaseName() + QStringLiteral("-*")}, QDir::Dirs);
    return found.isEmpty() ? QString() : info.dir().filePath(found.last());
}

QStringList sessionFiles(const QString& recording, const QString& pattern)
{
    const QDir dir(sessionFolderOf(recording));
    QStringList paths;
    // QDir::Name orders the results, so splits come back in name order.
    for (const QString& name : dir.entryList({pattern}, QDir::Files, QDir::Name))
        paths << dir.filePath(name);
    return paths;
}

QStringList asrLogLines(const QString& recording)
{
    const QString base = QFileInfo(recording).completeBaseName();
    // The recognition log is CRLF-separated. Empty lines are dropped, and a missing log gives an
    // empty list.
    return readText(sessionFolderOf(recording) + QLatin1Char('/') + base + QStringLiteral("-asr.log"))
        .split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
}

} // namespace recognition_test
