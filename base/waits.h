#pragma once
#include <functional>

// Lets pending events run for up to ms milliseconds, sleeping in between; ends early once the
// service is quitting. Nested waits unwind innermost first, so callers re-read state afterwards.
void pumpWait(int ms);
// As pumpWait, also ending as soon as interrupted() turns true (checked after every event).
void interruptibleWait(int ms, const std::function<bool()>& interrupted);
// Lets the events that are already pending run, without waiting for new ones.
void letPendingRun();
