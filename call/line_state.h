#pragma once

// Line states as the clients know them.
enum LineState : int {
    Initializing = 0,
    NoRington = 1,
    Ready = 2,
    WaitOffHook = 3,
    Offhook = 4,
    Calling = 5,
    Ring = 6,
    Initialized = 7,
    Conversation = 8,
};
