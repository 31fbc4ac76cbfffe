/*
 * Sets the line's NAT traversal from the host's options, then polls any TURN check it starts until
 * a verdict, falling back to the choice without TURN when the relay is unusable.
 */
#include "siplib/sip_agent.h"

void SipAgent::startNatTraversal(LinphoneCore* core, const Options& options)
{
    std::vector<std::string> notices;
    const NatChoice choice = chooseNatTraversal(mNat, options.ice, options.turn, notices);
    if (choice.ice || choice.stun)
        applyNatTraversal(core, choice, mNat);
    for (const std::string& notice : notices)
        queue(PjsipSipMessage, -1, -1, 0, notice);
    // Checked only with a user to log in as; followTurnCheck then polls it.
    if (choice.turn && !mNat.turnUser.empty()) {
        mTurnCheck = std::make_unique<TurnCheck>();
        mTurnCheck->start(choice.server, mNat.turnUser, mNat.turnPassword, TurnCheck::Clock::now());
    }
}

void SipAgent::followTurnCheck()
{
    if (!mTurnCheck)
        return;
    const std::optional<TurnCheck::Verdict> verdict = mTurnCheck->poll(TurnCheck::Clock::now());
    if (!verdict)
        return;
    // Dropped at its verdict, so later calls return at once.
    mTurnCheck.reset();
    queue(PjsipSipMessage, -1, -1, 0, verdict->text);
    if (verdict->relayUnusable && mCore) {
        // From the next call on the line works as with TURN off; what that leaves unused is said.
        std::vector<std::string> notices;
        applyNatTraversal(mCore, chooseNatTraversal(mNat, mOptions.ice, false, notices), mNat);
    }
}
