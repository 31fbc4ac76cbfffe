#pragma once
#include <QProcess>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>
#include <memory>

namespace e2e {

// A display of its own for the tests that need windows and the clipboard: Xvfb on a free
// display number, and the X tools that stand for the user (xclip copies, xdotool presses keys,
// ImageMagick's import takes screenshots). Nothing here needs a desktop or a DISPLAY of the
// machine running the tests.
class XDisplay {
public:
    ~XDisplay();

    // The tools a test on the display needs that are not installed.
    static QStringList missingTools();
    // Starts Xvfb; false when it did not come up.
    bool start();
    // ":N", for DISPLAY.
    QString name() const { return mName; }

    // Runs an X tool on the display, waits for it, and returns what it printed.
    QString run(const QString& tool, const QStringList& args, int timeoutMs = 10000);
    // Puts the text on the clipboard as another program does: an xclip process owns the
    // clipboard until the next copy replaces it.
    void copy(const QString& text);
    // The windows of the program's class that are shown now, as decimal ids.
    QStringList visibleWindows(const QString& windowClass);
    // The window as a PNG file; false when no picture was written.
    bool screenshot(const QString& windowId, const QString& pngPath);

private:
    QProcessEnvironment environment() const;

    QProcess mServer;
    std::unique_ptr<QProcess> mClipboardOwner;
    QString mName;
};

class ServiceProcess;

// A test on its own display: skipped when a tool is missing, the display up before the test.
class DisplayTest : public ::testing::Test {
protected:
    void SetUp() override;
    // Makes the service start on the display, through Qt's X11 platform.
    void putOnDisplay(ServiceProcess& service);

    XDisplay x;
};

} // namespace e2e
