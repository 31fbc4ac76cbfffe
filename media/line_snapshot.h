#pragma once
#include "link/wire_text.h"

class CallCore;
class CallMedia;

// The line as a client that has just connected needs it: the call, its recording and
// playback, and the number of the latest event sent, so it can follow on from there.
wire_text::LineSnapshot takeLineSnapshot(CallCore& core, CallMedia& media);
