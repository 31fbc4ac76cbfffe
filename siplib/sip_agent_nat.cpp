#include "siplib/sip_agent.h"

void SipAgent::startNatTraversal(LinphoneCore* core, const Options& options)
{
    std::vector<std::string> notices;
    const NatChoice choice = chooseNatTraversal(mNat, options.ice, options.turn, notices);
    applyNatTraversal(core, choice, mNat);
    for (const std::string& notice : notices)
        queue(PjsipSipMessage, -1, -1, 0, notice);
    if (choice.turn && !mNat.turnUser.empty()) {
        mTurnCheck = std::make_unique<TurnCheck>();
        mTurnCheck->start(choice.server, mNat.turnUser, mNat.turnPassword, TurnCheck::Clock::now());
    }
}

void SipAgent::followTurnCheck()
{
    if (!mTurnCheck)
        return;
    if (const std::optional<std::string> verdict = mTurnCheck->poll(TurnCheck::Clock::now())) {
        queue(PjsipSipMessage, -1, -1, 0, *verdict);
        mTurnCheck.reset();
    }
}
