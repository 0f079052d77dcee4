#include "download/engine_gate.h"

void EngineGate::lock_shared()
{
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !writer_ && writers_waiting_ == 0; });
    ++readers_;
}

bool EngineGate::try_lock_shared()
{
    std::lock_guard lock(mutex_);
    if (writer_ || writers_waiting_ > 0)
        return false;
    ++readers_;
    return true;
}

void EngineGate::unlock_shared()
{
    std::lock_guard lock(mutex_);
    if (--readers_ == 0)
        changed_.notify_all();
}

void EngineGate::lock()
{
    std::unique_lock lock(mutex_);
    ++writers_waiting_;
    changed_.wait(lock, [this] { return !writer_ && readers_ == 0; });
    --writers_waiting_;
    writer_ = true;
}

void EngineGate::unlock()
{
    {
        std::lock_guard lock(mutex_);
        writer_ = false;
    }
    changed_.notify_all();
}
