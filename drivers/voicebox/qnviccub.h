#pragma once
// Public interface of the voice-box library (libqnviccub.so).
// Every routine takes and returns 32-bit integers; text arguments are NUL-terminated byte
// buffers that the library may rewrite and the caller reads back.
#include <cstdint>

#pragma pack(push, 1)
struct QnvEventRecord {
    int16_t reserved0;
    int16_t channel;     // 0-based
    int32_t type;        // event type
    int32_t reserved1;
    int32_t result;
    int32_t reserved2;
    char text[600];      // NUL-terminated
    char extra[32];
};
#pragma pack(pop)
static_assert(sizeof(QnvEventRecord) == 652, "event record layout is fixed at 652 bytes");

// Receives each event record on the library's own thread. The record is only valid during the call.
typedef void (*QnvEventCallback)(const QnvEventRecord* record);

extern "C" {
// (0, mode, "") mode 0 exclusive, 1 shared; > 0 opened (the number of channels).
int32_t QNV_OpenDevice(int32_t type, int32_t value, const char* text);
// (255, 0) closes every device.
int32_t QNV_CloseDevice(int32_t type, int32_t value);
// items: 7 channel count, 6 serial number, 4 capability bits (bit 11 polarity-reversal detection).
int32_t QNV_DevInfo(int32_t channel, int32_t item);
// (channel, 30, (intptr_t)callback, "0", "0", 0): the channel's events then go to callback.
// A callback of 0 unregisters.
int32_t QNV_Event(int32_t channel, int32_t op, intptr_t handle, char* text1, char* text2, int32_t value);
int32_t QNV_SetDevCtrl(int32_t channel, int32_t control, int32_t value);
int32_t QNV_GetDevCtrl(int32_t channel, int32_t control);
int32_t QNV_SetParam(int32_t channel, int32_t param, int32_t value);
int32_t QNV_GetParam(int32_t channel, int32_t param);
// ops: 1 dial text, 2 send DTMF text, 4 hang-up clean-up with "0", 30 reject ring,
// 80 after dial ends with "0", 85 line-state check (value 3000).
int32_t QNV_General(int32_t channel, int32_t op, int32_t value, char* text);
// ops: 1 start file text (result: play handle, 0 on failure), 3 volume, 5 pause, 6 resume, 22 stop.
int32_t QNV_PlayFile(int32_t channel, int32_t op, int32_t handle, int32_t value, char* text);
// ops: 1 start (handle 5, value 2 whole conversation / 3 call, text file name; result: record handle),
// 6 volume, 8 final file name into a 260-byte buffer (result: length), 9 stop.
int32_t QNV_RecordFile(int32_t channel, int32_t op, int32_t handle, int32_t value, char* text);
}
