#pragma once

#include <condition_variable>
#include <mutex>

// Held shared while a yt-dlp process starts, and exclusively while an updated copy is put in place: the
// moment between its two renames, when no yt-dlp is there to start. An update that waits goes in ahead of
// starts that come after it (glibc's shared mutex would let them in first, for good under load).
class EngineGate {
public:
    void lock_shared();
    bool try_lock_shared();
    void unlock_shared();
    void lock();
    void unlock();

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int readers_ = 0, writers_waiting_ = 0;
    bool writer_ = false;
};
