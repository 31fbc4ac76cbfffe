/*
 * Queues event records under one mutex and hands them, oldest first, to a single dispatch thread
 * that looks up the channel's callback and calls it with the lock released. start launches the
 * thread once. post enqueues only while running, so events posted before start or after stop are
 * dropped. stop clears the queue, wakes the thread, and joins it, or detaches it when called from
 * the dispatch thread itself. The callback is looked up at delivery time, so a subscription
 * changed after an event is posted still decides who receives it.
 */
#include "standins/qnviccub/event_dispatcher.h"

#include "standins/qnviccub/posix_platform.h"

#include <cstring>

namespace linesim {

EventDispatcher::~EventDispatcher()
{
    stop();
}

void EventDispatcher::start()
{
    std::lock_guard lock(mutex_);
    if (running_)
        return;
    running_ = true;
    thread_ = std::thread([this] {
        nameThisThread("linesim-events");
        run();
    });
}

void EventDispatcher::stop()
{
    {
        std::lock_guard lock(mutex_);
        running_ = false;
        queue_.clear();
    }
    wake_.notify_all();
    if (!thread_.joinable())
        return;
    // Closing the box from inside a callback must not wait for itself.
    if (thread_.get_id() == std::this_thread::get_id())
        thread_.detach();
    else
        thread_.join();
}

void EventDispatcher::subscribe(int channel, QnvEventCallback callback)
{
    std::lock_guard lock(mutex_);
    if (callback)
        callbacks_[channel] = callback;
    else
        callbacks_.erase(channel);
}

void EventDispatcher::unsubscribeAll()
{
    std::lock_guard lock(mutex_);
    callbacks_.clear();
}

void EventDispatcher::post(int channel, int32_t type, int32_t result, const std::string& text)
{
    QnvEventRecord record{};
    record.channel = static_cast<int16_t>(channel);
    record.type = type;
    record.result = result;
    // The record is zeroed first and at most size-1 bytes are copied, so the text always ends in a
    // nul and longer text is cut short.
    std::strncpy(record.text, text.c_str(), sizeof record.text - 1);
    {
        std::lock_guard lock(mutex_);
        if (!running_)
            return;
        queue_.push_back(record);
    }
    wake_.notify_one();
}

bool EventDispatcher::onDispatchThread() const
{
    std::lock_guard lock(mutex_);
    return thread_.get_id() == std::this_thread::get_id();
}

void EventDispatcher::run()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        // running_ is tested before the queue, so once stop has run, nothing left in the queue is
        // delivered.
        wake_.wait(lock, [this] { return !running_ || !queue_.empty(); });
        if (!running_)
            return;
        const QnvEventRecord record = queue_.front();
        queue_.pop_front();
        const auto it = callbacks_.find(record.channel);
        // The callback is copied out while the lock is held, so a subscribe or unsubscribeAll that
        // races with delivery cannot change the callback this call makes.
        const QnvEventCallback callback = it == callbacks_.end() ? nullptr : it->second;
        // The callback may call back into the library, so no lock is held while it runs.
        lock.unlock();
        if (callback)
            callback(&record);
        lock.lock();
    }
}

}  // namespace linesim
