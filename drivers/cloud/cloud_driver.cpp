/*
 * Runs a call line through a cloud provider's call-back API. It is chosen when the part of the SIP
 * address before the first colon is seven characters long. open signs the agent in through
 * CloudApi and reports the line up to LineEvents. placeCall asks the provider to call and reports
 * dialling or failure, and endCall cancels a Mihua call and reports the disconnection. mOpen is
 * set while opening and cleared by a failed sign-in, and placeCall checks it after its retry wait.
 */
#include "drivers/cloud/cloud_driver.h"

#include "base/log.h"
#include "base/user_notice.h"
#include "base/waits.h"
#include "base/working_values.h"
#include "call/line_events.h"
#include "drivers/cloud/cloud_error_text.h"
#include "platform/platform.h"

#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

namespace {

// An account code is this long; a server address never is.
constexpr int kAccountCodeLength = 7;
constexpr int kSipChoice = 4;
// Mihua: the agent's softphone is not signed in at the provider.
constexpr int kAgentNotSignedIn = 100525;
constexpr int kSignInSettleMs = 1500;
constexpr int kMihuaSettleMs = 200;
constexpr int kErrorBoxSeconds = 10;
// The call id a refused call is reported with.
constexpr int kRefusedCallId = 1;

// Example: " ABCDEFG:5060" gives "ABCDEFG", seven characters, which reads as a cloud account code.
QString accountCode(const QString& sipUrl)
{
    return sipUrl.trimmed().section(QLatin1Char(':'), 0, 0);
}

} // namespace

CloudDriver::CloudDriver(LineEvents& events, const SipAccountSettings& account, const CloudSettings& settings)
    : mEvents(events)
    , mAccount(account)
    , mSettings(settings)
    , mApi(settings)
{
}

bool CloudDriver::selectsCloud(const QString& sipUrl)
{
    return accountCode(sipUrl).size() == kAccountCodeLength;
}

bool CloudDriver::takesConfiguredLine() const
{
    return selectsCloud(mAccount.softPhoneSipUrl);
}

bool CloudDriver::open(bool)
{
    Trace(QStringLiteral("InitDevicePjsip"));
    return CloudInit(mAccount.softPhoneUserName);
}

QString CloudDriver::errorText(int provider, int code)
{
    return cloud::CloudErrorText(provider, code);
}

// Example: "C:\p\agent.exe" is looked for as "agent.exe", while "/opt/agent" is looked for by its
// whole path. A program that is not running is started when the path exists. The result is whether
// the program is found running straight after.
bool CloudDriver::providerProgramRuns()
{
    const QString path = mSettings.providerProgram;
    const QString name = path.section(QRegularExpression(QStringLiteral("[/\\\\]")), -1);
    if (name.isEmpty())
        return false;
    // A path names the program itself; a bare name (as the setting may give) is looked for by
    // name only.
    const QString program = path.contains(QLatin1Char('/')) ? path : name;
    if (!platform::programRunning(program) && QFileInfo::exists(path)) {
        if (!QProcess::startDetached(path, {}))
            Trace(QStringLiteral("cloud provider program did not start: ") + path);
    }
    return platform::programRunning(program);
}

bool CloudDriver::CloudInit(const QString& workNumber)
{
    mOpen = true;
    mWorkerNumber = workNumber;
    const QString code = accountCode(mAccount.softPhoneSipUrl);
    if (!mApi.useAccount(code))
        Trace(QStringLiteral("cloud account code without a row, account kept: ") + code);
    showMsg(QStringLiteral("cloud call-back line, account code ") + code);

    // For Mihua, the line is reported up as soon as the provider's program is found running,
    // before the sign-in. A failed sign-in still shows its error and makes CloudInit return false.
    if (mApi.provider() == CloudLine::Mihua) {
        bool success = providerProgramRuns();
        if (success)
            mEvents.lineUp(kSipChoice, kMihuaSettleMs, QStringLiteral("米话API软电话控制已开启"));
        else
            Trace(QStringLiteral("cloud provider program is not running: ") + mSettings.providerProgram);
        const int result = mApi.signIn(workNumber, QString());
        if (result != 0) {
            showCountdownMessage(QStringLiteral("米话坐席帐户登录失败！错误号:") + QString::number(result)
                                     + QStringLiteral("\r\n\r\n") + errorText(CloudLine::Mihua, result),
                                 kErrorBoxSeconds);
            success = false;
        } else if (success) {
            mEvents.agentSignedIn();
        }
        mOpen = success;
        return success;
    }
    // For Rongying, only a refused seat binding fails; an unanswered one counts as success.
    if (mApi.signIn(workNumber, QString()) != 0) {
        mOpen = false;
        return false;
    }
    mEvents.lineUp(kSipChoice, 0, QStringLiteral("融营API回拨控制方式已开启"));
    return true;
}

void CloudDriver::callRefused(int code)
{
    mEvents.callFailed(kRefusedCallId, code);
}

bool CloudDriver::placeCall(const QString& number)
{
    QString dialled = number;
    mRefusal.clear();
    int result = mApi.callOut(mWorkerNumber, dialled, mRefusal);
    // 100525 means the agent is not signed in. After signing in again and waiting 1.5 s, a line
    // that closed meanwhile returns false with nothing reported, and a second 100525 is reported
    // as code 0.
    if (result == kAgentNotSignedIn) {
        // The agent's softphone dropped its sign-in: sign in again and try once more.
        mApi.signIn(mWorkerNumber, QString());
        pumpWait(kSignInSettleMs);
        if (!mOpen)
            return false;
        result = mApi.callOut(mWorkerNumber, dialled, mRefusal);
        if (result == kAgentNotSignedIn) {
            callRefused(0);
            return false;
        }
    }
    if (result != 0) {
        callRefused(result);
        return false;
    }
    // Reported with the number as actually dialled, which may have lost its dashes.
    mEvents.callDialling(dialled, 0);
    return true;
}

void CloudDriver::endCall(int)
{
    // Rongying has no cancel request here; the disconnection is reported for both providers.
    if (mApi.provider() == CloudLine::Mihua)
        mApi.callCancel(mWorkerNumber, QString());
    mEvents.callDisconnected(0);
}
