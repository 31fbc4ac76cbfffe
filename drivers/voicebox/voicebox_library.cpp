/*
 * Wraps the vendor library, whose routines are resolved by name into a function-pointer table when
 * it loads. Each wrapper checks mLoaded first and returns 0 while the library is not loaded. The
 * routines that take text copy it into a writable NUL-terminated buffer and hand that buffer to
 * the library. Afterwards they decode whatever the library left there back into the caller's
 * string.
 */
#include "drivers/voicebox/voicebox_library.h"

#include <QFile>

#include "base/components.h"
#include "base/log.h"
#include "base/startup.h"
#include "base/text_codec.h"
#include "drivers/program_library.h"

#include <QByteArray>
#include <QFileInfo>
#include <algorithm>
#include <cstring>

namespace {

const QString kWhat = QStringLiteral("voice box library");

// The library writes file names of up to 260 bytes back; dial text may be longer than that.
constexpr qsizetype kTextBuffer = 260;
// QNV_General gets a larger buffer of at least 1024 bytes.
constexpr qsizetype kGeneralBuffer = 1024;

// A NUL-terminated writable copy of text, at least minSize bytes.
QByteArray writableBuffer(const QString& text, qsizetype minSize)
{
    // File names and digits go to the library in the file system's encoding.
    QByteArray bytes = QFile::encodeName(text);
    // For example, "123" encodes to 3 bytes and gets a buffer of max(260, 4) = 260, with the rest
    // set to NUL. A 300-byte text gets 301, so the buffer always ends in a NUL.
    QByteArray buffer(std::max(minSize, bytes.size() + 1), '\0');
    std::memcpy(buffer.data(), bytes.constData(), static_cast<size_t>(bytes.size()));
    return buffer;
}

QString readBack(const QByteArray& buffer)
{
    // Without a NUL the whole buffer is decoded; the result is trimmed in both cases.
    const qsizetype end = buffer.indexOf('\0');
    return decodeIncoming(end < 0 ? buffer : buffer.left(end)).trimmed();
}

} // namespace

VoiceBoxLibrary::VoiceBoxLibrary() = default;

// The library keeps its own threads; unloading it under them is not safe, so it stays mapped
// until the process ends.
VoiceBoxLibrary::~VoiceBoxLibrary() = default;

bool VoiceBoxLibrary::load()
{
    if (mLoaded)
        return true;
    // Loading happens only once: once loaded, later calls return true at once.
    if (loadProgramLibrary(mLibrary, voiceBoxLibraryName(), QStringLiteral("voice box library")) != LibraryLoad::Loaded)
        return false;
    Routines r;
    bool all = true;
    // Using &= instead of && means every routine is still tried after one fails, so each missing
    // name is reported.
    all &= resolveRoutine(mLibrary, r.openDevice, "QNV_OpenDevice", kWhat);
    all &= resolveRoutine(mLibrary, r.closeDevice, "QNV_CloseDevice", kWhat);
    all &= resolveRoutine(mLibrary, r.devInfo, "QNV_DevInfo", kWhat);
    all &= resolveRoutine(mLibrary, r.event, "QNV_Event", kWhat);
    all &= resolveRoutine(mLibrary, r.setDevCtrl, "QNV_SetDevCtrl", kWhat);
    all &= resolveRoutine(mLibrary, r.getDevCtrl, "QNV_GetDevCtrl", kWhat);
    all &= resolveRoutine(mLibrary, r.setParam, "QNV_SetParam", kWhat);
    all &= resolveRoutine(mLibrary, r.getParam, "QNV_GetParam", kWhat);
    all &= resolveRoutine(mLibrary, r.general, "QNV_General", kWhat);
    all &= resolveRoutine(mLibrary, r.playFile, "QNV_PlayFile", kWhat);
    all &= resolveRoutine(mLibrary, r.recordFile, "QNV_RecordFile", kWhat);
    if (!all)
        return false;
    // The table is stored only when every routine resolved, so a partly filled table is never used
    // and mLoaded stays false.
    mRoutines = r;
    mLoaded = true;
    return true;
}

int VoiceBoxLibrary::openDevice(int type, int value)
{
    if (!mLoaded)
        return 0;
    // The open call gets a zeroed buffer of the usual text size, not a literal.
    char empty[kTextBuffer] = {};
    return mRoutines.openDevice(type, value, empty);
}

int VoiceBoxLibrary::closeDevice(int type, int value)
{
    return mLoaded ? mRoutines.closeDevice(type, value) : 0;
}

int VoiceBoxLibrary::devInfo(int channel, int item)
{
    return mLoaded ? mRoutines.devInfo(channel, item) : 0;
}

int VoiceBoxLibrary::subscribeEvents(int channel, QnvEventCallback callback)
{
    if (!mLoaded)
        return 0;
    char text1[kTextBuffer] = "0";
    char text2[kTextBuffer] = "0";
    // The callback pointer crosses into the library as an integer, together with two buffers that
    // hold "0".
    return mRoutines.event(channel, 30, reinterpret_cast<intptr_t>(callback), text1, text2, 0);
}

int VoiceBoxLibrary::setDevCtrl(int channel, int control, int value)
{
    return mLoaded ? mRoutines.setDevCtrl(channel, control, value) : 0;
}

int VoiceBoxLibrary::getDevCtrl(int channel, int control)
{
    return mLoaded ? mRoutines.getDevCtrl(channel, control) : 0;
}

int VoiceBoxLibrary::setParam(int channel, int param, int value)
{
    return mLoaded ? mRoutines.setParam(channel, param, value) : 0;
}

int VoiceBoxLibrary::getParam(int channel, int param)
{
    return mLoaded ? mRoutines.getParam(channel, param) : 0;
}

int VoiceBoxLibrary::general(int channel, int op, int value, QString& text)
{
    if (!mLoaded)
        return 0;
    QByteArray buffer = writableBuffer(text, kGeneralBuffer);
    const int result = mRoutines.general(channel, op, value, buffer.data());
    // The caller's text is always replaced by what the library left in the buffer, even when the
    // library did not touch it.
    text = readBack(buffer);
    return result;
}

int VoiceBoxLibrary::playFile(int channel, int op, int handle, int value, QString& text)
{
    if (!mLoaded)
        return 0;
    QByteArray buffer = writableBuffer(text, kTextBuffer);
    const int result = mRoutines.playFile(channel, op, handle, value, buffer.data());
    text = readBack(buffer);
    return result;
}

int VoiceBoxLibrary::recordFile(int channel, int op, int handle, int value, QString& text)
{
    if (!mLoaded)
        return 0;
    QByteArray buffer = writableBuffer(text, kTextBuffer);
    const int result = mRoutines.recordFile(channel, op, handle, value, buffer.data());
    text = readBack(buffer);
    return result;
}
