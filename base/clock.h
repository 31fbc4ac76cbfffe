#pragma once
#include <cstdint>

// Whole seconds since 1970-01-01 00:00 of the local clock (no time-zone correction),
// wrapped into a signed 32-bit value.
int32_t unixNow();
// Millisecond tick used for every interval and guard.
int32_t tickNow();
