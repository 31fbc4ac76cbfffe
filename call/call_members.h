#pragma once
#include <QString>
#include <cstdint>

// Line states as the clients know them.
enum LineState : int {
    Initializing = 0,
    NoRington = 1,
    Ready = 2,
    WaitOffHook = 3,
    Offhook = 4,
    Calling = 5,
    Ring = 6,
    Initialized = 7,
    Conversation = 8,
};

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

    QString farNumber() const { return mDialNumber.isEmpty() ? mCallerNumber : mDialNumber; }
};
