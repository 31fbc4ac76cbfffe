#pragma once
#include "drivers/cloud/cloud_credentials.h"
#include "drivers/cloud/cloud_post.h"

#include <QNetworkAccessManager>
#include <QString>

struct CloudSettings;

// The requests of the two cloud call-back providers and what the service keeps between them:
// the account, the current call's id and its billed seconds. Every request is
// signed afresh, bounded in time, and turns any failure to answer into a result code.
class CloudApi {
public:
    // The result of a request the provider did not answer.
    static constexpr int kNoAnswer = cloud::kNoAnswer;

    explicit CloudApi(const CloudSettings& settings);

    // Takes the account of a code. False when the code has no row: the account stays as it was.
    bool useAccount(const QString& code);
    int provider() const { return mAccount.provider; }

    // Signs the agent in (Mihua) or binds the agent's phone to a seat (Rongying): 0 or an error.
    int signIn(const QString& workNumber, const QString& deviceNumber);
    // Asks the provider to ring the agent and connect the number. 0, or the provider's refusal
    // (its message in refusal). A Rongying number may lose its dashes on the way.
    int callOut(const QString& workNumber, QString& number, QString& refusal);
    void callCancel(const QString& workNumber, const QString& callId);
    // The agent's state, a provider error code, or kNoAnswer.
    int agentState(const QString& workNumber);
    // Rongying's record of the current call: 1 found (billed seconds set), 4 not found, another
    // flag, or kNoAnswer.
    int callRecord();
    QString recordingUrl() const;

    QString callId() const { return mCallId; }
    int billedSeconds() const { return mBilledSeconds; }

private:
    std::optional<nlohmann::json> post(const QString& url, const std::string& body, const QString& authorization,
                                       cloud::ReplyForm form);
    std::optional<nlohmann::json> postMihua(const QString& operation, const nlohmann::ordered_json& body);
    std::optional<nlohmann::json> postRongying(const QString& operation, const nlohmann::ordered_json& body,
                                               bool traced);
    // Requests fill an empty account from the code's row first.
    void fillAccount();
    // The address as it may be logged: no signature, no account value.
    QString loggable(const QString& url) const;

    const CloudSettings& mSettings;
    QNetworkAccessManager mHttp;
    QString mCode;
    CloudCredentials mAccount;
    QString mCallId;
    int mBilledSeconds = 0;
};
