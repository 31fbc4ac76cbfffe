/*
 * Keeps pending actions in a multimap ordered by due time and runs them on one timer thread. The
 * thread sleeps until the earliest action is due or after() adds one. Actions run with the mutex
 * released, so an action may itself call after().
 */
#include "standins/qnviccub/scheduler.h"

#include "standins/qnviccub/posix_platform.h"

namespace linesim {

Scheduler::~Scheduler()
{
    stop();
}

void Scheduler::start()
{
    std::lock_guard lock(mutex_);
    if (running_)
        return;
    running_ = true;
    thread_ = std::thread([this] {
        nameThisThread("linesim-timer");
        run();
    });
}

void Scheduler::stop()
{
    {
        std::lock_guard lock(mutex_);
        running_ = false;
        due_.clear();
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void Scheduler::after(std::chrono::milliseconds delay, std::function<void()> action)
{
    {
        std::lock_guard lock(mutex_);
        if (!running_)
            return;
        due_.emplace(Clock::now() + delay, std::move(action));
    }
    wake_.notify_all();
}

void Scheduler::run()
{
    std::unique_lock lock(mutex_);
    while (running_) {
        if (due_.empty()) {
            wake_.wait(lock);
            continue;
        }
        const auto next = due_.begin()->first;
        if (Clock::now() < next) {
            wake_.wait_until(lock, next);
            continue;
        }
        // The lock is dropped around the action so it can schedule more without deadlock. Actions
        // due at the same time run in the order they were added, because the multimap inserts
        // equal keys after the existing ones.
        auto action = std::move(due_.begin()->second);
        due_.erase(due_.begin());
        lock.unlock();
        action();
        lock.lock();
    }
}

}  // namespace linesim
