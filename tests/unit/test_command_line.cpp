/*
 * Checks how parseCommandLine fills a Startup from one command-line string and which problem texts
 * it returns. Every parse starts from freshStartup, so sipLog begins true and the trace settings
 * are judged against that. Option cases go through runCases, which parses each line and runs a
 * check on the result under a trace naming the line. The tests cover the show argument, the value
 * forms of each option, case-sensitive names, the index and MAC form, trace flags, the recognition
 * test file, the save path, rejected pieces and the help text.
 */
#include "host/command_line.h"

#include "base/startup.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// The values Main sets before the command line is read.
Startup freshStartup()
{
    Startup s;
    s.sipLog = true;
    return s;
}

// Each call parses into a new Startup, so no value carries over from one case to the next.
Startup parsed(const QString& commandLine)
{
    Startup s = freshStartup();
    parseCommandLine(commandLine, s);
    return s;
}

// line is the command text to parse; check holds the assertions for the Startup it produces.
struct OptionCase {
    const char* line;
    std::function<void(const Startup&)> check;
};

void runCases(const std::vector<OptionCase>& cases)
{
    for (const OptionCase& c : cases) {
        // The trace puts the command line into any failing assertion's message.
        SCOPED_TRACE(c.line);
        c.check(parsed(QString::fromUtf8(c.line)));
    }
}

} // namespace

TEST(CommandLineShow, LineWithoutDashesIsTheShowArgument)
{
    // With no "--" in the text, the trimmed text becomes showArg.
    EXPECT_EQ(parsed("show").showArg, "show");
    EXPECT_EQ(parsed("  show  ").showArg, "show");
    // The whole text, spaces and all, when there is no "--" anywhere.
    EXPECT_EQ(parsed("show me").showArg, "show me");
}

TEST(CommandLineShow, ShowOptionIsTakenAsWritten)
{
    EXPECT_EQ(parsed("--c=show").showArg, "show");
    // Compared exactly later on: the value keeps its case.
    EXPECT_EQ(parsed("--c=SHOW").showArg, "SHOW");
    // A piece without "--" is ignored once the line holds options.
    EXPECT_EQ(parsed("show --p=1").showArg, "");
}

TEST(CommandLineShow, EmptyLineLeavesDefaults)
{
    // Every field checked keeps the default of Startup; only sipLog was changed beforehand, by
    // freshStartup.
    const Startup s = parsed("");
    EXPECT_EQ(s.showArg, "");
    EXPECT_EQ(s.robotIndex, 0);
    EXPECT_FALSE(s.aiMode);
    EXPECT_FALSE(s.asrTest);
    EXPECT_TRUE(s.savePath.isEmpty());
}

TEST(CommandLineOptions, EachOptionSetsItsValue)
{
    // Each entry parses its own line; the last two show several options in one line, and options
    // that are accepted while leaving the checked fields at their defaults.
    runCases({
        {"--p=8080", [](const Startup& s) { EXPECT_EQ(s.webAppPort, 8080); }},
        {"--l=30400", [](const Startup& s) { EXPECT_EQ(s.listenPort, 30400); }},
        {"--ws=30359", [](const Startup& s) { EXPECT_EQ(s.webSocketPort, 30359); }},
        {"--ai=true", [](const Startup& s) { EXPECT_TRUE(s.aiMode); }},
        {"--ac=1", [](const Startup& s) { EXPECT_TRUE(s.aiWholeCall); }},
        {"--asrtest=TRUE", [](const Startup& s) { EXPECT_TRUE(s.asrTest); }},
        {"--ali20=-1", [](const Startup& s) { EXPECT_TRUE(s.ali20); }},
        {"--sn=QN12345", [](const Startup& s) { EXPECT_EQ(s.wantedSerial, "QN12345"); }},
        {"--mp=True", [](const Startup& s) { EXPECT_TRUE(s.sharedOpen); }},
        {"--sa=8001", [](const Startup& s) { EXPECT_EQ(s.sipAccountOverride, "8001"); }},
        {"--p=8080 --l=30400 --sn=X9",
         [](const Startup& s) {
             EXPECT_EQ(s.webAppPort, 8080);
             EXPECT_EQ(s.listenPort, 30400);
             EXPECT_EQ(s.wantedSerial, "X9");
         }},
        // Accepted options without an effect leave everything else alone.
        {"--com=3 --sipreg=1 --logfile=0 --local=1 --force_dial=1 --p=7",
         [](const Startup& s) {
             EXPECT_EQ(s.webAppPort, 7);
             EXPECT_EQ(s.listenPort, 0);
             EXPECT_EQ(s.robotIndex, 0);
             EXPECT_FALSE(s.aiMode);
         }},
    });
}

TEST(CommandLineOptions, BooleanValues)
{
    struct BoolCase {
        const char* value;
        bool expected;
    };
    // The words true and false are accepted in any case; numbers count as true when non-zero, so
    // "-1" and "2" are true and "0.0" is false.
    const BoolCase cases[] = {
        {"true", true}, {"TRUE", true}, {"True", true},  {"false", false}, {"FaLsE", false},
        {"1", true},    {"0", false},   {"-1", true},    {"2", true},      {"0.0", false},
    };
    for (const BoolCase& c : cases) {
        SCOPED_TRACE(c.value);
        Startup s = freshStartup();
        // aiMode starts as the opposite of the expected value, so a parse that leaves it untouched
        // fails the check.
        s.aiMode = !c.expected;
        parseCommandLine(QStringLiteral("--ai=") + QString::fromLatin1(c.value), s);
        EXPECT_EQ(s.aiMode, c.expected);
    }
}

TEST(CommandLineOptions, PrefixesCompareWithCase)
{
    // Option names are matched in lower case only: the same options written in upper case are not
    // recognised and leave the defaults.
    runCases({
        {"--AI=1", [](const Startup& s) { EXPECT_FALSE(s.aiMode); }},
        {"--P=8080", [](const Startup& s) { EXPECT_EQ(s.webAppPort, 0); }},
        {"--SN=abc", [](const Startup& s) { EXPECT_EQ(s.wantedSerial, ""); }},
        {"--C=show", [](const Startup& s) { EXPECT_EQ(s.showArg, ""); }},
    });
}

TEST(CommandLineOptions, ForceDialIsAcceptedInAnyCase)
{
    // Accepted without effect however it is written; nothing else may change.
    for (const char* line : {"--force_dial=1", "--FORCE_DIAL=1", "--Force_Dial=true"}) {
        SCOPED_TRACE(line);
        // "--p=5" is appended to show that parsing goes on past the force_dial piece.
        const Startup s = parsed(QString::fromLatin1(line) + QStringLiteral(" --p=5"));
        EXPECT_EQ(s.webAppPort, 5);
        EXPECT_EQ(s.showArg, "");
        EXPECT_FALSE(s.asrTest);
    }
}

TEST(CommandLineOptions, PiecesAreSplitOnSingleSpaces)
{
    // Empty pieces from repeated and outer spaces are skipped, and both options still take effect.
    const Startup s = parsed("  --p=1   --l=2  ");
    EXPECT_EQ(s.webAppPort, 1);
    EXPECT_EQ(s.listenPort, 2);
}

TEST(CommandLineIndex, IndexAndMac)
{
    struct IndexCase {
        const char* value;
        int index;
        const char* mac;
    };
    // The part before the first "-" becomes deviceMac and the number after it robotIndex; later
    // pieces are ignored, and a plain number leaves deviceMac empty, as "AABBCCDDEEFF-3-extra"
    // giving index 3 shows.
    const IndexCase cases[] = {
        {"3", 3, ""},
        {"12", 12, ""},
        {"AABBCCDDEEFF-3", 3, "AABBCCDDEEFF"},
        {"AABBCCDDEEFF-3-extra", 3, "AABBCCDDEEFF"},
        // A MAC written with "-" between its bytes: cut at the first "-", index from the second byte.
        {"00-12-34-56-78-9A", 12, "00"},
    };
    for (const IndexCase& c : cases) {
        SCOPED_TRACE(c.value);
        const Startup s = parsed(QStringLiteral("--i=") + QString::fromLatin1(c.value));
        EXPECT_EQ(s.robotIndex, c.index);
        EXPECT_EQ(s.deviceMac, QString::fromLatin1(c.mac));
    }
}

TEST(CommandLineTrace, SipLogDecidesTracesAfterParsing)
{
    struct TraceCase {
        const char* line;
        bool sipLog;
        bool verboseTrace;
    };
    // sipLog begins true, so lines without "--logsip=0" keep both flags on; a false "--logsip="
    // with no trace switch turns verboseTrace off along with it.
    const TraceCase cases[] = {
        {"", true, true},
        {"--p=1", true, true},
        {"--logsip=0", false, false},
        {"--logsip=false --verbose=true", false, true},
        {"--logsip=0 --debug=true", false, true},
        // The later of "--debug=" and "--verbose=" wins.
        {"--debug=true --verbose=false --logsip=0", false, false},
        {"--verbose=false --debug=true --logsip=0", false, true},
        // A true "--logsip=" forces traces on whatever "--verbose=" says.
        {"--verbose=false --logsip=1", true, true},
        {"--logsip=1 --verbose=false", true, true},
    };
    for (const TraceCase& c : cases) {
        SCOPED_TRACE(c.line);
        const Startup s = parsed(QString::fromLatin1(c.line));
        EXPECT_EQ(s.sipLog, c.sipLog);
        EXPECT_EQ(s.verboseTrace, c.verboseTrace);
    }
}

TEST(CommandLineAsrTest, FileAfterTheSwitchIsTaken)
{
    // A piece without "--" after a true recognition switch is taken as asrTestFile.
    const Startup s = parsed("--asrtest=true /data/rec/a.wav");
    EXPECT_TRUE(s.asrTest);
    EXPECT_EQ(s.asrTestFile, "/data/rec/a.wav");
}

TEST(CommandLineAsrTest, FileBeforeTheSwitchIsNotTaken)
{
    // A path seen before the switch is ignored, yet the switch still sets asrTest.
    const Startup s = parsed("/data/rec/a.wav --asrtest=true");
    EXPECT_TRUE(s.asrTest);
    EXPECT_EQ(s.asrTestFile, "");
}

TEST(CommandLineAsrTest, LaterFileReplacesEarlierOne)
{
    // Each path after the switch replaces the one before, even with another option in between;
    // "/x.wav", written before the switch, is never taken.
    const Startup s = parsed("/x.wav --asrtest=1 /a.wav --p=1 /b.wav");
    EXPECT_EQ(s.asrTestFile, "/b.wav");
    EXPECT_EQ(s.webAppPort, 1);
}

TEST(CommandLineAsrTest, FalseSwitchTakesNoFile)
{
    // With the switch false, the path that follows is not taken.
    const Startup s = parsed("--asrtest=false /a.wav");
    EXPECT_FALSE(s.asrTest);
    EXPECT_EQ(s.asrTestFile, "");
}

TEST(CommandLineSavePath, QuotesRemovedAndSeparatorAppended)
{
    struct PathCase {
        const char* line;
        const char* savePath;
    };
    // Surrounding double quotes are stripped and "/" is appended when the path lacks it; a quoted
    // empty path stays empty rather than becoming "/".
    const PathCase cases[] = {
        {"--savepath=\"/data/orv\"", "/data/orv/"},
        {"--savepath=/data/orv", "/data/orv/"},
        {"--savepath=/data/orv/", "/data/orv/"},
        {"--savepath=\"/data/orv/\"", "/data/orv/"},
        {"--savepath=\"\"", ""},
        {"--p=1", ""},
    };
    for (const PathCase& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(parsed(QString::fromLatin1(c.line)).savePath, QString::fromLatin1(c.savePath));
    }
}

TEST(CommandLineProblems, PiecesNotUnderstoodAreNamedAndChangeNothing)
{
    struct ProblemCase {
        const char* line;
        QStringList problems;
    };
    // Each problem names the piece and the form expected; a value written after a space is reused
    // in the hint only when that next piece is not itself an option, and the option keeps its case
    // there.
    const ProblemCase cases[] = {
        {"--l=30400 --p=1 --force_dial=1", {}},
        {"--l 30996", {QStringLiteral("--l needs its value after \"=\" (write --l=30996); ignored")}},
        // The next piece is an option, not the value.
        {"--l --p=1", {QStringLiteral("--l needs its value after \"=\" (write --l=VALUE); ignored")}},
        {"--FORCE_DIAL 1", {QStringLiteral("--FORCE_DIAL needs its value after \"=\" (write --FORCE_DIAL=1); ignored")}},
        {"--L=30400", {QStringLiteral("unrecognised option --L=30400; ignored (see orvbox --help)")}},
        {"--l=0", {QStringLiteral("--l=0: \"0\" is not a valid PORT; ignored")}},
        {"--l=abc", {QStringLiteral("--l=abc: \"abc\" is not a valid PORT; ignored")}},
        {"--mp=perhaps", {QStringLiteral("--mp=perhaps: \"perhaps\" is not a valid BOOL; ignored")}},
        {"--i=AABB-x", {QStringLiteral("--i=AABB-x: \"AABB-x\" is not a valid N|MAC-N; ignored")}},
        {"--p=1 extra", {QStringLiteral("argument \"extra\" is not an option; ignored (options are written --name=value)")}},
        // A file after the recognition switch is its argument, not a stray word.
        {"--asrtest=1 /a.wav", {}},
    };
    for (const ProblemCase& c : cases) {
        SCOPED_TRACE(c.line);
        Startup s = freshStartup();
        EXPECT_EQ(parseCommandLine(QString::fromLatin1(c.line), s), c.problems);
        // Checked only when a problem is reported, since the first case sets listenPort; a
        // rejected piece must leave these fields at their defaults.
        if (!c.problems.isEmpty()) {
            EXPECT_EQ(s.listenPort, 0);
            EXPECT_FALSE(s.sharedOpen);
        }
    }
}

TEST(CommandLineHelp, EveryOptionIsListed)
{
    // Two spaces are required before each name, so the option must begin an entry of the help text
    // rather than merely appear somewhere in it.
    const QString help = commandLineHelp();
    for (const char* option : {"--c=", "--p=", "--l=", "--i=", "--ai=", "--savepath=", "--sn=", "--sa=", "--codepage=", "--force_dial="})
        EXPECT_TRUE(help.contains(QLatin1String("  ") + QLatin1String(option))) << option;
}
