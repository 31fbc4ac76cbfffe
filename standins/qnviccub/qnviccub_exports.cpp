// The library's routines: thin entries into the one simulated box. Only these are exported.
#pragma GCC visibility push(default)
#include "standins/qnviccub/qnviccub.h"
#pragma GCC visibility pop

#include "standins/qnviccub/voice_box.h"

using linesim::VoiceBox;

// Every export forwards to VoiceBox::instance(), so all callers in the process reach the same box.
// Unnamed parameters are accepted but not used.
int32_t QNV_OpenDevice(int32_t type, int32_t value, const char*)
{
    return VoiceBox::instance().open(type, value);
}

// Both arguments are ignored, so any call closes the whole box whichever channel it names.
int32_t QNV_CloseDevice(int32_t, int32_t)
{
    return VoiceBox::instance().close();
}

int32_t QNV_DevInfo(int32_t channel, int32_t item)
{
    return VoiceBox::instance().devInfo(channel, item);
}

// Only channel, op and handle reach subscribe; the two text buffers and the last integer are
// dropped.
int32_t QNV_Event(int32_t channel, int32_t op, intptr_t handle, char*, char*, int32_t)
{
    return VoiceBox::instance().subscribe(channel, op, handle);
}

int32_t QNV_SetDevCtrl(int32_t channel, int32_t control, int32_t value)
{
    return VoiceBox::instance().setControl(channel, control, value);
}

int32_t QNV_GetDevCtrl(int32_t channel, int32_t control)
{
    return VoiceBox::instance().getControl(channel, control);
}

int32_t QNV_SetParam(int32_t channel, int32_t param, int32_t value)
{
    return VoiceBox::instance().setParam(channel, param, value);
}

int32_t QNV_GetParam(int32_t channel, int32_t param)
{
    return VoiceBox::instance().getParam(channel, param);
}

int32_t QNV_General(int32_t channel, int32_t op, int32_t value, char* text)
{
    return VoiceBox::instance().general(channel, op, value, text);
}

// The text buffer is passed through as it is, and VoiceBox decides whether to read it or write
// into it.
int32_t QNV_PlayFile(int32_t channel, int32_t op, int32_t handle, int32_t value, char* text)
{
    return VoiceBox::instance().playFile(channel, op, handle, value, text);
}

int32_t QNV_RecordFile(int32_t channel, int32_t op, int32_t handle, int32_t value, char* text)
{
    return VoiceBox::instance().recordFile(channel, op, handle, value, text);
}
