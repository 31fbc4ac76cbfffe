/*
 * Builds, signs and sends the requests of the two cloud providers, Mihua and Rongying, choosing by
 * the provider of the account that useAccount took. The current call's id, mCallId, ties the calls
 * together: callOut sets it, and so does a Mihua agentState during a call. callCancel, the
 * Rongying agentState, callRecord and recordingUrl read it. A request with no answer yields
 * kNoAnswer, except the Rongying sign-in, which counts it as done.
 */
#include "drivers/cloud/cloud_api.h"

#include "base/log.h"
#include "base/user_notice.h"
#include "base/working_values.h"
#include "call/cloud_line.h"
#include "drivers/cloud/cloud_signature.h"

#include <QDateTime>
#include <QUrl>

using cloud::intField;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

const QString crlf = QStringLiteral("\r\n");
constexpr int kErrorBoxSeconds = 10;
// Rongying's answers: a call or a record found, the code of no record, and ours for it.
constexpr int kRongyingAccepted = 1;
constexpr int kRongyingNoRecord = 3002;
constexpr int kRecordNotFound = 4;
// A provider's message is shown to the user in a small window: no more of it than fits there.
constexpr int kMaxMessageChars = 500;

// QString::toStdString gives UTF-8, which the JSON bodies need.
std::string utf8(const QString& text)
{
    return text.toStdString();
}

QString stampNow()
{
    return cloud::timeStamp(QDateTime::currentDateTime());
}

} // namespace

CloudApi::CloudApi(const CloudSettings& settings)
    : mSettings(settings)
{
}

// The code is kept even when it has no row, so each later fillAccount tries it again.
bool CloudApi::useAccount(const QString& code)
{
    mCode = code;
    int provider = 0;
    if (!cloud::providerOfCode(code, &provider))
        return false;
    mAccount = cloud::credentialRow(provider, mSettings.credentialRows.value(code));
    return true;
}

// With an unknown code nothing changes, and the request goes out with the empty account.
void CloudApi::fillAccount()
{
    if (mAccount.sid.isEmpty())
        useAccount(mCode);
}

QString CloudApi::loggable(const QString& url) const
{
    QString text = url.section(QLatin1Char('?'), 0, 0);
    if (url.contains(QLatin1Char('?')))
        text += QStringLiteral("?sig=***");
    for (const QString& secret : mAccount.secrets())
        text.replace(secret, QStringLiteral("***"));
    return text;
}

std::optional<json> CloudApi::post(const QString& url, const std::string& body, const QString& authorization,
                                   cloud::ReplyForm form)
{
    return cloud::CloudPost(mHttp, url, QByteArray::fromStdString(body), authorization, form);
}

// The signature comes from the sub-account sid, the token and the current time stamp. The address
// is endpoint, "/20190310/SubAccounts/", sid, operation and "?sig=". Only the call-out address is
// logged. With the replace handler, invalid UTF-8 in the body is substituted rather than making
// dump throw.
std::optional<json> CloudApi::postMihua(const QString& operation, const ordered_json& body)
{
    fillAccount();
    const cloud::Signature signature = cloud::mihuaSignature(mAccount.sid, mAccount.token, stampNow());
    const QString url = mSettings.mihuaEndpoint + QStringLiteral("/20190310/SubAccounts/") + mAccount.sid + operation
                        + QStringLiteral("?sig=") + signature.sig;
    if (operation == QLatin1String("/CallCenter/callOut"))
        TraceDebug(loggable(url));
    return post(url, body.dump(-1, ' ', false, json::error_handler_t::replace), signature.authorization,
                cloud::ReplyForm::Mihua);
}

// Unlike postMihua, it does not fill the account itself; signIn and callOut do that before calling
// it.
std::optional<json> CloudApi::postRongying(const QString& operation, const ordered_json& body, bool traced)
{
    const cloud::Signature signature =
        cloud::rongyingSignature(mAccount.sid, mAccount.appId, mAccount.token, stampNow());
    const QString url = mSettings.rongyingEndpoint + QStringLiteral("/20181221/rest/") + operation
                        + QStringLiteral("/v1?sig=") + signature.sig;
    if (traced)
        TraceDebug(loggable(url));
    return post(url, body.dump(-1, ' ', false, json::error_handler_t::replace), signature.authorization,
                cloud::ReplyForm::Whole);
}

// For Mihua, the reply's respCode is the result, 0 when signed in. For Rongying, codes 200, 1 and
// 2006 all count as a bound seat, and any other code shows its message for ten seconds and gives
// -1. deviceNumber is sent only to Mihua.
int CloudApi::signIn(const QString& workNumber, const QString& deviceNumber)
{
    if (mAccount.provider == CloudLine::Mihua) {
        ordered_json body;
        body["signIn"] = ordered_json{{"appId", utf8(mAccount.appId)},
                                      {"workNumber", utf8(workNumber)},
                                      {"deviceNumber", utf8(deviceNumber)}};
        const auto resp = postMihua(QStringLiteral("/CallCenter/signIn"), body);
        return resp ? intField(*resp, "respCode") : kNoAnswer;
    }
    fillAccount();
    const ordered_json body{{"appId", utf8(mAccount.appId)}, {"bindNumber", utf8(workNumber)}};
    const auto reply = postRongying(QStringLiteral("CreateSeatAccount"), body, false);
    if (!reply) {
        // The seat may well be bound already: the line comes up and the calls will tell.
        Trace(QStringLiteral("融营坐席帐户绑定请求未获应答"));
        return 0;
    }
    const cloud::SeatBinding binding = cloud::readSeatBinding(*reply);
    if (binding.code == 200 || binding.code == 1 || binding.code == 2006)
        return 0;
    showCountdownMessage(QStringLiteral("坐席帐户绑定失败，融营api返回如下错误(") + QString::number(binding.code)
                             + QStringLiteral("):") + crlf + crlf + binding.message.left(kMaxMessageChars),
                         kErrorBoxSeconds);
    return -1;
}

// Mihua keeps the returned call id only when the code is 0. For Rongying, dashes are removed only
// when the first dash is not the first character: "010-1234-5678" is dialled as "01012345678", but
// "-12-34" keeps both dashes. Any Rongying reply resets the billed seconds. Code 1 is a call under
// way and is returned as 0; any other code clears the call id.
int CloudApi::callOut(const QString& workNumber, QString& number, QString& refusal)
{
    if (mAccount.provider == CloudLine::Mihua) {
        ordered_json body;
        body["callOut"] = ordered_json{{"appId", utf8(mAccount.appId)}, {"workNumber", utf8(workNumber)},
                                       {"to", utf8(number)},           {"displayMode", 0},
                                       {"userData", utf8(number)}};
        const auto resp = postMihua(QStringLiteral("/CallCenter/callOut"), body);
        const cloud::CallOutReply reply = resp ? cloud::readMihuaCallOut(*resp) : cloud::CallOutReply{};
        if (reply.code == 0)
            mCallId = reply.callId;
        else
            Trace(QStringLiteral("呼叫失败！"));
        return reply.code;
    }
    const qsizetype dash = number.indexOf(QLatin1Char('-'));
    if (dash > 0)
        number.remove(QLatin1Char('-'));
    fillAccount();
    const ordered_json body{{"AccountSid", utf8(mAccount.sid)},
                            {"Appid", utf8(mAccount.appId)},
                            {"Caller", utf8(workNumber)},
                            {"Callee", utf8(number)}};
    const auto reply = postRongying(QStringLiteral("click/call/event"), body, true);
    if (!reply)
        return kNoAnswer; // no call was placed: reported as a failed call, not as one under way
    mBilledSeconds = 0;
    const cloud::CallOutReply answer = cloud::readRongyingCallOut(*reply);
    if (answer.code == kRongyingAccepted) {
        mCallId = answer.callId;
        return 0;
    }
    mCallId.clear();
    refusal = answer.message.left(kMaxMessageChars);
    // A refusal is never 0, which would read as a call under way.
    return answer.code == 0 ? kNoAnswer : answer.code;
}

// The kept call id wins over the one passed in. It is cleared only when Mihua answers 0, so a
// failed cancel can be tried again.
void CloudApi::callCancel(const QString& workNumber, const QString& callId)
{
    const QString id = mCallId.isEmpty() ? callId : mCallId;
    if (id.isEmpty()) {
        TraceDebug(QStringLiteral("米话的最近呼叫ID为空，请确认已完成呼叫请求！"));
        return;
    }
    ordered_json body;
    body["callCancel"] = ordered_json{{"appId", utf8(mAccount.appId)}, {"workNumber", utf8(workNumber)},
                                      {"callId", utf8(id)}};
    const auto resp = postMihua(QStringLiteral("/CallCenter/callCancel"), body);
    if (!resp)
        return;
    const int code = intField(*resp, "respCode");
    if (code != 0)
        Trace(QStringLiteral("挂断失败！") + QString::number(code));
    else
        mCallId.clear();
}

// For Mihua, a nonzero respCode is returned as it is, otherwise the agent's status; during a call,
// its call id becomes the current one. For Rongying, no request is made without a current call,
// which reads as idle; otherwise the status service is asked, using its own authorization.
int CloudApi::agentState(const QString& workNumber)
{
    if (mAccount.provider == CloudLine::Mihua) {
        ordered_json body;
        body["getUserState"] = ordered_json{{"appId", utf8(mAccount.appId)}, {"workNumber", utf8(workNumber)}};
        const auto resp = postMihua(QStringLiteral("/CallCenter/getUserState"), body);
        if (!resp)
            return kNoAnswer;
        const cloud::AgentState state = cloud::readMihuaAgentState(*resp);
        if (state.code != 0)
            return state.code;
        if (state.status == cloud::kMihuaInCall)
            mCallId = state.callId;
        return state.status;
    }
    if (mCallId.isEmpty())
        return CloudLine::kAgentIdle;
    const QString url = mSettings.statusService + QStringLiteral("/getStatus");
    TraceDebug(url);
    const ordered_json body{{"SessionId", utf8(mCallId)}};
    const auto reply = post(url, body.dump(-1, ' ', false, json::error_handler_t::replace),
                            mSettings.statusAuthorization, cloud::ReplyForm::Whole);
    return reply ? cloud::readStatusServiceState(*reply) : kNoAnswer;
}

// Without a current call the result is 1, the same as found, with billed seconds unchanged.
// Rongying's 3002 comes back as 4. A found record without billed seconds keeps the previous count,
// which is 0 after callOut.
int CloudApi::callRecord()
{
    if (mCallId.isEmpty())
        return 1;
    ordered_json body;
    body["CallDetail"] = ordered_json{{"SessionId", utf8(mCallId)}};
    const auto reply = postRongying(QStringLiteral("click/call/record"), body, true);
    if (!reply)
        return kNoAnswer;
    const cloud::CallRecordReply record = cloud::readCallRecord(*reply);
    if (record.flag != kRongyingAccepted)
        return record.flag == kRongyingNoRecord ? kRecordNotFound : record.flag;
    mBilledSeconds = record.billedSeconds.value_or(mBilledSeconds);
    return 1;
}

// The ids are percent-encoded, so a call id "a b" is sent as "a%20b". Mihua's address also names
// the application id.
QString CloudApi::recordingUrl() const
{
    const QByteArray id = QUrl::toPercentEncoding(mCallId);
    if (mAccount.provider == CloudLine::Mihua)
        return mSettings.recordUrlService + QStringLiteral("/recordUrl?accId=")
               + QString::fromLatin1(QUrl::toPercentEncoding(mAccount.appId)) + QStringLiteral("&callId=")
               + QString::fromLatin1(id);
    return mSettings.recordUrlService + QStringLiteral("/recordUrl?SessionId=") + QString::fromLatin1(id);
}
