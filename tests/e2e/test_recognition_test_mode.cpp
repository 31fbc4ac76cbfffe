// "--asrtest=" starts the recognition test window instead of the service: the recording given on
// the command line is recognised with the recogniser stand-ins of the program folder, by the local
// dial-result grammar whatever engine config.ini names (config.ini still gives the credentials).
#include "harness/service_harness.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

using namespace e2e;

namespace {

// A spoken phrase between stretches of silence, 8 kHz mono 16-bit, made with espeak-ng and sox.
bool makeSpokenRecording(const QString& folder, const QString& path)
{
    // espeak-ng writes the phrase to voice.wav in the given folder; a nonzero exit, including
    // failure to start the program, gives false.
    const QString voice = folder + QStringLiteral("/voice.wav");
    if (QProcess::execute(QStringLiteral("espeak-ng"), {QStringLiteral("-w"), voice, QStringLiteral("hello there")}) != 0)
        return false;
    // sox converts to 8000 Hz, one channel, 16-bit signed samples, normalises to -1 dBFS and pads
    // 1 s of silence before and 2 s after.
    return QProcess::execute(QStringLiteral("sox"),
                             {voice, QStringLiteral("-r"), QStringLiteral("8000"), QStringLiteral("-c"), QStringLiteral("1"),
                              QStringLiteral("-b"), QStringLiteral("16"), QStringLiteral("-e"), QStringLiteral("signed-integer"),
                              path, QStringLiteral("norm"), QStringLiteral("-1"), QStringLiteral("pad"), QStringLiteral("1"),
                              QStringLiteral("2")})
           == 0;
}

TEST(RecognitionTestMode, RecognisesTheFileGivenAndClosesOnRequest)
{
    ProgramFolder folder;
    // The libraries are copied from the built program folder into the test folder, next to the
    // script and config they read.
    for (const char* lib : {"libmsc.so", "libvoVuvidi.so", "librivAzidav.so", "librivAzidav20.so"})
        ASSERT_TRUE(QFile::copy(QStringLiteral(ORV_PROGRAM_DIR "/") + QLatin1String(lib), folder.file(QLatin1String(lib))));
    // One scripted result with confidence 60 and grammar call3; the log is expected to show the
    // local result da:busy.
    folder.write(QStringLiteral("msc-script.txt"),
                 QStringLiteral("text.1 = confidence=60 grammar=call3 input=正在通话中\n").toUtf8());
    // The appid must reappear in the initialisation line of the log; the engine type is set, yet
    // the log must show no engine results.
    folder.write(QStringLiteral("config.ini"), "xfyunAppId=5f00aa11\nasrEngineType=1\n");
    QDir().mkpath(folder.file(QStringLiteral("rec")));
    const QString recording = folder.file(QStringLiteral("rec/hello.wav"));
    ASSERT_TRUE(makeSpokenRecording(folder.file(QStringLiteral("rec")), recording));

    ServiceProcess service(folder);
    // The mode option and the recording path are two separate arguments.
    ASSERT_TRUE(service.start({QStringLiteral("--asrtest=1"), recording}));
    // Waits up to 30 s for the line that ends recognition, and prints the whole day log if it
    // never comes.
    ASSERT_TRUE(waitFor([&] { return folder.dayLog().contains(QStringLiteral("结束识别:")); }, 30000))
        << folder.dayLog().toStdString();
    const QString log = folder.dayLog();
    EXPECT_TRUE(log.contains(QStringLiteral("初始化讯飞语音引擎成功, appid=5f00aa11")));
    EXPECT_TRUE(log.contains(QStringLiteral("本地识别结果:da:busy"))) << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("讯飞识别结果")));
    EXPECT_FALSE(log.contains(QStringLiteral("阿里识别结果")));
    // No server start is logged, since this mode runs in place of the service.
    EXPECT_FALSE(log.contains(QStringLiteral("starting server")));
    // Exactly one session folder named after the recording (hello-*) must appear beside it,
    // holding hello-asr.log.
    const QStringList sessions = QDir(folder.file(QStringLiteral("rec"))).entryList({QStringLiteral("hello-*")}, QDir::Dirs);
    ASSERT_EQ(sessions.size(), 1);
    const QString asrLog = QString::fromUtf8(
        folder.read(folder.file(QStringLiteral("rec/") + sessions.first() + QStringLiteral("/hello-asr.log"))));
    // The log must open with its START record at time 0, ending in CR LF.
    EXPECT_TRUE(asrLog.startsWith(QStringLiteral("0.秒;0;START\r\n")));

    ASSERT_TRUE(service.running());
    // terminate sends SIGTERM; the window process must then end normally with code 0.
    service.process().terminate();
    ASSERT_TRUE(service.waitForExit(10000));
    EXPECT_EQ(service.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(service.exitCode(), 0);
}

} // namespace
