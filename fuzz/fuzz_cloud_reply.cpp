// A cloud provider's reply body, in both forms a request expects, and every reading of it the
// requests make.
#include "drivers/cloud/cloud_reply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray body(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    for (const cloud::ReplyForm form : {cloud::ReplyForm::Mihua, cloud::ReplyForm::Whole}) {
        const auto reply = cloud::readReply(body, form);
        if (!reply)
            continue;
        (void)cloud::readSeatBinding(*reply);
        (void)cloud::readMihuaCallOut(*reply);
        (void)cloud::readRongyingCallOut(*reply);
        (void)cloud::readMihuaAgentState(*reply);
        (void)cloud::readStatusServiceState(*reply);
        (void)cloud::readCallRecord(*reply);
        for (const char* key : {"respCode", "Flag", "statuscode", "status", "billsec"}) {
            (void)cloud::intField(*reply, key);
            (void)cloud::textField(*reply, key);
        }
    }
    return 0;
}
