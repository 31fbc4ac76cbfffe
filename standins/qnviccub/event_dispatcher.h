#pragma once
// Delivers the box's events to the subscribed callbacks, in order and one at a time, on a thread
// of its own, as the vendor's driver does. Posting never waits for a callback, so code that holds
// the box's lock may post.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "standins/qnviccub/qnviccub.h"

namespace linesim {

class EventDispatcher {
public:
    ~EventDispatcher();

    void start();
    // Drops events not yet delivered and returns once the thread has ended.
    void stop();

    void subscribe(int channel, QnvEventCallback callback);
    void unsubscribeAll();
    void post(int channel, int32_t type, int32_t result, const std::string& text = {});
    bool onDispatchThread() const;

private:
    void run();

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<QnvEventRecord> queue_;
    std::map<int, QnvEventCallback> callbacks_;
    std::thread thread_;
    bool running_ = false;
};

}  // namespace linesim
