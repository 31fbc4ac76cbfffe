#pragma once
#include "host/apply_settings.h"

// The recognition keys, from "userWordsFile" to "fastHangoffBaseOnDAR": read into working
// values and logged. ApplySettings calls it at their place in its key order.
void applyRecognitionSettings(const Settings& settings, WorkingValues& values, bool print);
