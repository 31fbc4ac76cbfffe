#include "harness/x_display.h"

#include "harness/service_harness.h"

#include <QFile>
#include <QStandardPaths>

namespace e2e {

namespace {

void stop(QProcess& process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.kill();
    process.waitForFinished(3000);
}

} // namespace

XDisplay::~XDisplay()
{
    if (mClipboardOwner)
        stop(*mClipboardOwner);
    stop(mServer);
}

QStringList XDisplay::missingTools()
{
    QStringList missing;
    for (const char* tool : {"Xvfb", "xclip", "xdotool", "import"}) {
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
            missing << QLatin1String(tool);
    }
    return missing;
}

bool XDisplay::start()
{
    // Xvfb picks a free display number itself and writes it on the descriptor named, here its
    // standard output. -noreset keeps the server (and its clipboard) when clients come and go.
    mServer.setProcessChannelMode(QProcess::SeparateChannels);
    mServer.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                          QStringLiteral("0"), QStringLiteral("1024x768x24"), QStringLiteral("-nolisten"),
                                          QStringLiteral("tcp"), QStringLiteral("-noreset")});
    if (!mServer.waitForStarted(5000))
        return false;
    QByteArray number;
    const bool named = waitFor([&] {
        number += mServer.readAllStandardOutput();
        return number.contains('\n') || mServer.state() == QProcess::NotRunning;
    }, 15000);
    if (!named || mServer.state() != QProcess::Running)
        return false;
    mName = QLatin1Char(':') + QString::fromLatin1(number.trimmed());
    return true;
}

QProcessEnvironment XDisplay::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), mName);
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    return env;
}

QString XDisplay::run(const QString& tool, const QStringList& args, int timeoutMs)
{
    QProcess process;
    process.setProcessEnvironment(environment());
    process.start(tool, args);
    if (!process.waitForStarted(5000))
        return QString();
    waitFor([&] { return process.state() == QProcess::NotRunning; }, timeoutMs);
    stop(process);
    return QString::fromUtf8(process.readAllStandardOutput());
}

void XDisplay::copy(const QString& text)
{
    if (mClipboardOwner)
        stop(*mClipboardOwner);
    mClipboardOwner = std::make_unique<QProcess>();
    mClipboardOwner->setProcessEnvironment(environment());
    mClipboardOwner->setStandardOutputFile(QProcess::nullDevice());
    // -quiet keeps xclip in the foreground, so the test owns it and ends it.
    mClipboardOwner->start(QStringLiteral("xclip"), {QStringLiteral("-quiet"), QStringLiteral("-selection"), QStringLiteral("clipboard")});
    if (!mClipboardOwner->waitForStarted(5000))
        return;
    mClipboardOwner->write(text.toUtf8());
    mClipboardOwner->closeWriteChannel();
}

QStringList XDisplay::visibleWindows(const QString& windowClass)
{
    return run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--class"), windowClass})
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

bool XDisplay::screenshot(const QString& windowId, const QString& pngPath)
{
    QFile::remove(pngPath);
    run(QStringLiteral("import"), {QStringLiteral("-window"), windowId, pngPath});
    return QFile::exists(pngPath);
}

void DisplayTest::SetUp()
{
    const QStringList missing = XDisplay::missingTools();
    if (!missing.isEmpty())
        GTEST_SKIP() << "not installed: " << missing.join(QLatin1Char(' ')).toStdString() << " (scripts/setup.sh)";
    ASSERT_TRUE(x.start()) << "Xvfb did not start";
}

void DisplayTest::putOnDisplay(ServiceProcess& service)
{
    service.setEnvironment(QStringLiteral("DISPLAY"), x.name());
    service.setEnvironment(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // Under AddressSanitizer: the keyboard library of X11 (libxkbcommon-x11) hands strndup a
    // counted buffer without an end mark, which ASan's strict string checks read as a C string
    // and report. Those checks stay on for everything else; a later option wins.
    const QString asan = qEnvironmentVariable("ASAN_OPTIONS");
    if (!asan.isEmpty())
        service.setEnvironment(QStringLiteral("ASAN_OPTIONS"), asan + QStringLiteral(":strict_string_checks=0"));
}

} // namespace e2e
