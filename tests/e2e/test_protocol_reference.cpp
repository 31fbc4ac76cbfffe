// docs/protocol.md against the service: every route the service has is described, and the
// whole session it shows is replayed with orvbox-cli and the line simulator, line by line.
#include "harness/line_sim.h"
#include "harness/service_harness.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <gtest/gtest.h>

using namespace e2e;

namespace {

// Checks docs/protocol.md against the service three ways: the route names in its "routes" section
// must equal, as sets, what the service lists with --list-routes; that section's text must equal
// the --list-routes=markdown table; and the "session" section is parsed into Steps and replayed.
// In the replay a FollowingClient runs orvbox-cli --follow, each Type step is written to its
// standard input, each Run step runs orvbox-cli separately and compares its answer, and after
// every step the follower's new lines must be exactly the step's expected lines, in any order.
// Fields that vary between runs are masked by comparable before lines are compared. An unreadable
// document gives an empty string, so every later section lookup finds nothing.
QString protocolReference()
{
    QFile file(QStringLiteral(ORV_SOURCE_DIR "/docs/protocol.md"));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

// The text between <!-- name:begin --> and <!-- name:end -->.
QString section(const QString& document, const QString& name)
{
    const QString begin = QStringLiteral("<!-- %1:begin -->").arg(name);
    // indexOf finds the first occurrence of each marker.
    const qsizetype from = document.indexOf(begin);
    const qsizetype to = document.indexOf(QStringLiteral("<!-- %1:end -->").arg(name));
    // A missing begin marker, or an end marker that is missing (-1) or placed before the begin,
    // gives an empty string. For "<!-- a:begin -->X<!-- a:end -->", section(…, "a") returns "X".
    if (from < 0 || to < from)
        return QString();
    return document.mid(from + begin.size(), to - from - begin.size());
}

QString cliPath()
{
    return QStringLiteral(ORV_PROGRAM_DIR "/orvbox-cli");
}

// Times, file references and the version differ from run to run.
QString comparable(QString line)
{
    // Quoted or numeric values of these five keys are masked on both sides of a comparison:
    // "duration":12 and "duration":7 both become "duration":_. Being static, the expression is
    // compiled once.
    static const QRegularExpression varying(QStringLiteral("\"(url64|startTime|endTime|duration|version)\":(\"[^\"]*\"|\\d+)"));
    return line.replace(varying, QStringLiteral("\"\\1\":_"));
}

// One thing the reader does, and the lines the following client prints after it.
struct Step {
    enum Kind { Start, Type, Run } kind = Start;
    QString input;
    QString answer; // what a Run command prints
    QStringList expected;
};

QList<Step> sessionSteps(const QString& block)
{
    // The list starts with a Start step that collects the lines printed before any input, such as
    // those the follower prints when it connects.
    QList<Step> steps{Step{}};
    bool answerNext = false;
    for (const QString& line : block.split(QLatin1Char('\n'))) {
        // Code fences and blank lines carry nothing; a line "> x" is typed, a line "$ x" is a
        // command whose next line is its answer, and any other line is expected after the latest
        // step.
        if (line.startsWith(QLatin1String("```")) || line.trimmed().isEmpty())
            continue;
        if (answerNext) {
            // For "$ orvbox-cli status" followed by "OK" and a frame line, this makes a Run step
            // with answer "OK" and one expected line; a "$ " line at the end of the block leaves
            // the answer empty.
            steps.last().answer = line;
            answerNext = false;
        } else if (line.startsWith(QLatin1String("> "))) {
            steps.append({Step::Type, line.mid(2), {}, {}});
        } else if (line.startsWith(QLatin1String("$ "))) {
            steps.append({Step::Run, line.mid(2), {}, {}});
            answerNext = true;
        } else {
            steps.last().expected << line;
        }
    }
    return steps;
}

// orvbox-cli --follow as a reader runs it: requests on its input, lines on its output.
class FollowingClient {
public:
    explicit FollowingClient(int port)
    {
        // Output is split at each '\n'; an unfinished line stays in mBuffer until its newline
        // arrives.
        QObject::connect(&mProcess, &QProcess::readyReadStandardOutput, [this] {
            mBuffer += mProcess.readAllStandardOutput();
            qsizetype end;
            while ((end = mBuffer.indexOf('\n')) >= 0) {
                mLines << QString::fromUtf8(mBuffer.left(end));
                mBuffer.remove(0, end + 1);
            }
        });
        // Standard input stays open, so type() can keep sending requests for as long as the client
        // lives.
        mProcess.start(cliPath(), {QStringLiteral("--port=%1").arg(port), QStringLiteral("--follow")});
    }
    void type(const QString& line) { mProcess.write(line.toUtf8() + '\n'); }
    // Returned by reference so the test can consume and clear the lines in place.
    QStringList& lines() { return mLines; }
    QProcess& process() { return mProcess; }

private:
    QProcess mProcess;
    QByteArray mBuffer;
    QStringList mLines;
};

// Moves the received lines that match the expected ones into matched, in any order (events of
// one moment may overtake each other); true when all were there.
bool takeExpected(QStringList& received, const QStringList& expected, QStringList& matched)
{
    // Works on a copy so that received and matched change only on full success; a failed attempt
    // leaves both untouched, and waitFor can retry as more lines arrive.
    QStringList rest = received;
    QStringList found;
    for (const QString& line : expected) {
        // Each expected line takes the first still-unmatched received line that is equal after
        // comparable, so two identical expected lines need two received ones.
        const qsizetype at = [&] {
            for (qsizetype i = 0; i < rest.size(); ++i)
                if (comparable(rest[i]) == comparable(line))
                    return i;
            return qsizetype(-1);
        }();
        if (at < 0)
            return false;
        found << rest.takeAt(at);
    }
    received = rest;
    matched = found;
    return true;
}

QString recordingPath(const QString& onRecorded)
{
    const QString url64 = QRegularExpression(QStringLiteral("\"url64\":\"([^\"]*)\"")).match(onRecorded).captured(1);
    return QString::fromUtf8(QByteArray::fromBase64(url64.toLatin1())).mid(QStringLiteral("file://").size());
}

} // namespace

// What `orvbox` prints for the given listing option.
QString serviceListing(const QString& option)
{
    ProgramFolder folder;
    ServiceProcess service(folder);
    service.captureOutput();
    // The listing options are expected to print and exit; a failed start, or no exit within 5 s,
    // gives an empty string.
    if (!service.start({option}) || !service.waitForExit(5000))
        return QString();
    return service.standardOutput();
}

TEST(ProtocolReference, EveryRouteOfTheServiceIsDescribedAndNoOther)
{
    // SkipEmptyParts drops the empty piece after the final newline.
    const QStringList registered = serviceListing(QStringLiteral("--list-routes")).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_FALSE(registered.isEmpty());

    const QString table = section(protocolReference(), QStringLiteral("routes"));
    QSet<QString> described;
    // Only rows whose first cell is a backticked word count, so the "| Route |" header row and the
    // separator row are not taken for routes.
    const QRegularExpression row(QStringLiteral("^\\| `(\\w+)` \\|"), QRegularExpression::MultilineOption);
    for (auto it = row.globalMatch(table); it.hasNext();)
        described.insert(it.next().captured(1));
    for (const QString& route : registered)
        EXPECT_TRUE(described.contains(route)) << "docs/protocol.md lacks the route " << route.toStdString();
    for (const QString& route : described)
        EXPECT_TRUE(registered.contains(route)) << "docs/protocol.md describes a route the service lacks: " << route.toStdString();
}

TEST(ProtocolReference, RouteTableIsTheOneTheDeclarationsMake)
{
    const QString generated = serviceListing(QStringLiteral("--list-routes=markdown"));
    ASSERT_TRUE(generated.startsWith(QLatin1String("| Route |")));
    // Compared as std::string so that a failure prints both texts in full; only surrounding
    // whitespace is ignored.
    EXPECT_EQ(section(protocolReference(), QStringLiteral("routes")).trimmed().toStdString(), generated.trimmed().toStdString())
        << "run scripts/protocol-routes.sh to write the declarations into docs/protocol.md";
}

TEST(ProtocolReference, TheWholeSessionRunsAsShown)
{
    const QList<Step> steps = sessionSteps(section(protocolReference(), QStringLiteral("session")));
    ASSERT_GT(steps.size(), 5);

    ProgramFolder folder(true);
    // Every file= argument in a typed line is replaced with this file's path, so the document may
    // show any file name.
    folder.write(QStringLiteral("hello.pcm"), QByteArray(16000, '\0'));
    LineSim sim(freePort());
    ServiceProcess service(folder);
    service.setEnvironment(QStringLiteral("ORVBOX_LINESIM_PORT"), QString::number(sim.port()));
    ASSERT_TRUE(service.startOnFreePort());
    FollowingClient client(service.port());

    for (const Step& step : steps) {
        SCOPED_TRACE(step.input.toStdString());
        if (step.kind == Step::Type) {
            // Copied because replace changes the string in place and step is const.
            QString line = step.input;
            client.type(line.replace(QRegularExpression(QStringLiteral("file=\\S+")),
                                     QStringLiteral("file=") + folder.file(QStringLiteral("hello.pcm"))));
        } else if (step.kind == Step::Run) {
            QStringList args = step.input.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            // The first word must name orvbox-cli, but the program run is always the built one at
            // cliPath, with the remaining words as its arguments.
            ASSERT_TRUE(args.takeFirst().endsWith(QLatin1String("orvbox-cli")));
            // Whatever simulator port the document shows is replaced with the port of the
            // simulator running here.
            args.replaceInStrings(QRegularExpression(QStringLiteral("^--linesim=\\d+$")),
                                  QStringLiteral("--linesim=%1").arg(sim.port()));
            QProcess command;
            command.start(cliPath(), args);
            ASSERT_TRUE(command.waitForFinished(10000));
            EXPECT_EQ(QString::fromUtf8(command.readAllStandardOutput()).trimmed(), step.answer);
        }
        QStringList& received = client.lines();
        QStringList matched;
        // Waits up to 15 s for all of the step's expected lines; the Start step waits this way
        // too.
        const bool all = waitFor([&] { return takeExpected(received, step.expected, matched); }, 15000);
        EXPECT_TRUE(all) << "expected:\n" << step.expected.join(QLatin1Char('\n')).toStdString()
                         << "\nreceived:\n" << received.join(QLatin1Char('\n')).toStdString();
        // Lines still left matched nothing in the document for this step.
        EXPECT_TRUE(received.isEmpty()) << "not in the document:\n" << received.join(QLatin1Char('\n')).toStdString();
        for (const QString& line : matched) {
            if (line.contains(QLatin1String("\"onRecorded\""))) {
                EXPECT_TRUE(folder.read(recordingPath(line)).startsWith("RIFF")) << "the session has no recording";
            }
        }
        // Cleared even after a failed step, so its leftovers are not taken for the next step's
        // lines.
        received.clear();
    }
    // The session ends with "close": the service ends, and so does the client.
    ASSERT_TRUE(service.waitForExit(8000));
    EXPECT_EQ(service.exitCode(), 0);
    ASSERT_TRUE(waitFor([&] { return client.process().state() == QProcess::NotRunning; }));
    EXPECT_EQ(client.process().exitCode(), 0);
}
