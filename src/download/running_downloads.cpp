#include "download/running_downloads.h"

RunningDownloads::Hold::Hold(RunningDownloads& owner, std::string key)
    : owner_(owner)
    , key_(std::move(key))
{
}

RunningDownloads::Hold::~Hold()
{
    {
        std::lock_guard lock(owner_.mutex_);
        owner_.held_.erase(key_);
    }
    owner_.released_.notify_all();
}

void RunningDownloads::wait_and_hold(const std::string& key, std::optional<Hold>& hold)
{
    hold.reset(); // outside the lock, which its release takes
    std::unique_lock lock(mutex_);
    wait_while_held(lock, key);
    held_.insert(key);
    hold.emplace(*this, key);
}

bool RunningDownloads::try_hold(const std::string& key, std::optional<Hold>& hold)
{
    hold.reset();
    std::lock_guard lock(mutex_);
    if (!held_.insert(key).second)
        return false;
    hold.emplace(*this, key);
    return true;
}

void RunningDownloads::wait_until_free(const std::string& key)
{
    std::unique_lock lock(mutex_);
    wait_while_held(lock, key);
}

void RunningDownloads::wait_while_held(std::unique_lock<std::mutex>& lock, const std::string& key)
{
    if (!held_.contains(key))
        return;
    ++waiting_;
    released_.wait(lock, [&] { return !held_.contains(key); });
    --waiting_;
}

size_t RunningDownloads::waiting()
{
    std::lock_guard lock(mutex_);
    return waiting_;
}

size_t RunningDownloads::holding(const std::string& prefix)
{
    std::lock_guard lock(mutex_);
    size_t n = 0;
    for (auto it = held_.lower_bound(prefix); it != held_.end() && it->starts_with(prefix); ++it)
        ++n;
    return n;
}
