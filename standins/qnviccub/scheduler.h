#pragma once
// Runs delayed actions of the simulated line (far party answering, dial end, end of a played
// file) on one timer thread. An action that has become stale checks that itself when it runs;
// there is no cancel, so nobody waits for a running action.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace linesim {

class Scheduler {
public:
    using Clock = std::chrono::steady_clock;

    ~Scheduler();

    void start();
    // Forgets pending actions and returns once the thread has ended.
    void stop();
    void after(std::chrono::milliseconds delay, std::function<void()> action);

private:
    void run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::multimap<Clock::time_point, std::function<void()>> due_;
    std::thread thread_;
    bool running_ = false;
};

}  // namespace linesim
