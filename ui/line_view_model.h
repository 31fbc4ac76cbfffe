#pragma once
#include "call/line_state.h"

#include <QString>

class CallCore;

// What the window shows of the line: the prompt, the status icon and the buttons.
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
};

// The facts of the line that the view is derived from.
struct LineFacts {
    int state = Initializing;
    QString dialNumber;
    QString callerNumber;
    bool handsetIn = false;
    bool playing = false;
    bool detecting = false;
    // The blinking icon of a line waiting for the handset or ringing shows its second picture.
    bool blinkPhase = false;
};

LineFacts lineFacts(CallCore& core, bool blinkPhase = false);
// The one place the window's view of the line is worked out.
LineView deriveLineView(const LineFacts& facts);
// The states whose icon blinks.
bool lineIconBlinks(int state);
