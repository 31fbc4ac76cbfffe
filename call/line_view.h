#pragma once
#include "call/device_choice.h"

#include <QString>

// What the window shows of the line: the prompt, the status icon and the buttons. The core keeps
// it current; the window only renders it.
struct LineView {
    enum class Icon { PhoneBad, PhoneGood, Offhook, Offhook2, Calling, Ring, Ring2 };

    QString prompt;
    Icon icon = Icon::PhoneBad;
    bool dialVisible = true;
    bool dialEnabled = false;
    bool answerVisible = false;
    bool answerEnabled = false;
    bool hangupEnabled = false;
    bool playEnabled = true;
    bool stopPlayEnabled = false;
    QString deviceLabel = QStringLiteral("设备未初始化");
    DeviceChoice selectedDevice = DeviceChoice::All;
};
