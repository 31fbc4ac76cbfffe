#pragma once
// The few operating-system services the simulator needs, kept in one place so that another
// platform replaces one file.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace linesim {

// Folder holding this shared library (where its settings file sits); empty when unknown.
std::string libraryFolder();

// Names the calling thread (at most 15 characters are kept), so that tools listing a process's
// threads can tell the box's threads from the host program's.
void nameThisThread(const char* name);

// CLOCK_MONOTONIC in microseconds: comparable across processes on the same machine.
int64_t monotonicMicros();

// A line-oriented TCP server on 127.0.0.1: each received line goes to the handler on the
// server's own thread, and the handler's answer is sent back followed by "\n".
class LineServer {
public:
    using Handler = std::function<std::string(const std::string& line)>;

    LineServer();
    ~LineServer();
    LineServer(const LineServer&) = delete;
    LineServer& operator=(const LineServer&) = delete;

    // False (with a reason) when the port cannot be bound.
    bool start(int port, Handler handler, std::string& error);
    // Closes the listener and every connection; returns once the server thread has ended.
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace linesim
