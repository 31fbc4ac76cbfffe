/*
 * Keeps the single ProcessState, created on first call, and seeds its two changeable values from
 * the start-up values.
 */
#include "base/process_state.h"

#include "base/startup.h"

ProcessState& processState()
{
    static ProcessState state;
    return state;
}

void startProcessState(const Startup& values)
{
    ProcessState& state = processState();
    state.verboseTrace = values.verboseTrace;
    state.robotIndex = values.robotIndex;
}
