#pragma once
#include "call/line_state.h"

#include <QString>
#include <cstdint>

// The call members that the call-control units share.
struct CallMembers {
    int mState = Initializing;
    int mPrevState = Initializing;
    bool mInConversation = false;
    QString mDialNumber;
    QString mCallerNumber;
    bool mCallerAnswered = false;
    QString mDeviceNumber = QStringLiteral("00000000000");
    bool mMicIn = false;
    int mCallId = 0;
    bool mCallFailed = false;
    int32_t mLastCallTime = 0;
    int32_t mLastHangupTime = 0;
    bool mSipRegistrationError = false;
    bool mCutTones = false;
    QString mCid;
    // Serial of the opened voice box, 0 when none.
    QString mSerial = QStringLiteral("0");
    // When the line entered its current state, unixNow seconds.
    qint64 mStateSince = 0;
    // The agent's microphone is cut off from the far party; every call starts with it on.
    bool mMuted = false;

    QString farNumber() const { return mDialNumber.isEmpty() ? mCallerNumber : mDialNumber; }
};
