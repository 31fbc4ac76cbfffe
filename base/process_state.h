#pragma once

// What the running process is doing, and the process-wide values a setting may change while it
// runs. Kept apart from Startup, which nothing writes once the command line has been read, so
// that the compiler tells a start-up value from one that moves.
struct ProcessState {
    bool quitting = false;         // set once, when the service begins to close
    bool mainWindowLoaded = false; // the window exists and shows the screen log
    // The two below start from the command line (see startProcessState); the log and the
    // recordings read them, and the settings "sipAsDevice" and "robotIndex" change them.
    bool verboseTrace = false;
    int robotIndex = 0;
};

struct Startup;

ProcessState& processState();
// Takes the values that start from the command line; called once it has been read.
void startProcessState(const Startup& values);
