#pragma once

// The voice box's own numbers: controls, parameters, device-information items, the operations
// of its routines and its event types. No other unit uses them.
namespace voicebox {

// The library takes "on" as -1.
constexpr int kOn = -1;
constexpr int kOff = 0;
constexpr int kOffHook = 1;
constexpr int kOnHook = 0;

constexpr int kCtrlHook = 2;
constexpr int kCtrlLineDropped = 3;
constexpr int kCtrlLoudspeaker = 4;
constexpr int kCtrlLineToEarphone = 5;
constexpr int kCtrlPlayToEarphone = 6;
constexpr int kCtrlMicToLine = 7;
constexpr int kCtrlLoudspeakerSource = 13;
constexpr int kCtrlMicUnplugged = 17;
constexpr int kCtrlHandsetPresent = 31;

constexpr int kParamBusyCount = 1;
constexpr int kParamDialVolume = 9;
constexpr int kParamMicVolume = 50;
constexpr int kParamEarphoneVolume = 51;
constexpr int kParamLoudspeakerVolume = 54;

constexpr int kInfoCapabilities = 4;
constexpr int kInfoSerial = 6;
constexpr int kInfoChannelCount = 7;
constexpr int kPolarityDetectionBit = 11;

// QNV_General operations.
constexpr int kGeneralDial = 1;
constexpr int kGeneralSendDtmf = 2;
constexpr int kGeneralHangupCleanup = 4;
constexpr int kGeneralRejectRing = 30;
constexpr int kGeneralDialEnded = 80;
constexpr int kGeneralCheckLine = 85;
constexpr int kLineCheckTimeoutMs = 3000;

// QNV_PlayFile operations.
constexpr int kPlayStart = 1;
constexpr int kPlayVolume = 3;
constexpr int kPlayPause = 5;
constexpr int kPlayResume = 6;
constexpr int kPlayStop = 22;

// QNV_RecordFile operations; a recording starts with handle kRecordStartHandle and its kind.
constexpr int kRecordStart = 1;
constexpr int kRecordVolume = 6;
constexpr int kRecordFinalName = 8;
constexpr int kRecordStop = 9;
constexpr int kRecordStartHandle = 5;
constexpr int kRecordWholeConversation = 2;
constexpr int kRecordCall = 3;
constexpr int kRecordNameBuffer = 260;

// Loudspeaker source: the line.
constexpr int kLoudspeakerFromLine = 1;
constexpr int kLoudspeakerLevel = 153;

// QNV_OpenDevice modes.
constexpr int kOpenExclusive = 0;
constexpr int kOpenShared = 1;
constexpr int kCloseAll = 255;

// Event types.
enum EventType : int {
    kEvHandsetUp = 1,
    kEvHandsetDown = 2,
    kEvRing = 3,
    kEvCallerId = 4,
    kEvRingStopped = 5,
    kEvDialEnded = 6,
    kEvPlayEnded = 7,
    kEvPlayListEnded = 8,
    kEvPlayDigitsEnded = 9,
    kEvPlayRepeated = 10,
    kEvPhoneRingNumberSent = 11,
    kEvPhoneRingTimeout = 12,
    kEvPhoneRinging = 13,
    kEvCallSilence = 14,
    kEvDtmf = 15,
    kEvFarAnswered = 16,
    kEvFarHungUp = 17,
    kEvLineDropped = 18,
    kEvDialTone = 19,
    kEvPhoneDialling = 20,
    kEvRingBack = 21,
    kEvMicIn = 22,
    kEvMicOut = 23,
    kEvFlashDone = 24,
    kEvRejectDone = 25,
    kEvSpeechRecognised = 26,
    kEvLineFree = 27,
    kEvCallLog = 36,
    kEvLineSilent = 37,
    kEvLineVoice = 38,
    kEvLineState = 70,
    kEvSoftHook = 100,
    kEvDialStarted = 106,
    kEvUsbLost = 195,
    kEvCallerIdSignal = 198,
    kEvDeviceError = 199,
};

// Line-state check results that mean the line is free.
constexpr int kLineStateFree = 2;
constexpr int kLineStateIdle = 3;
// Dial-start results.
constexpr int kDialForced = 2;
constexpr int kDialNoTone = 3;

} // namespace voicebox
