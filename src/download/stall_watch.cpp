#include "download/stall_watch.h"

StallWatch::StallWatch(std::chrono::milliseconds window, std::uint64_t min_bytes, Clock::time_point start)
    : window_(window)
    , min_bytes_(min_bytes)
{
    totals_.emplace_back(start, 0);
}

void StallWatch::received(const std::string& stream, double bytes, Clock::time_point now)
{
    // Each stream counts from 0, and a stream the engine starts again does too.
    const bool same = stream == stream_ && bytes >= stream_bytes_;
    total_ += same ? bytes - stream_bytes_ : bytes;
    stream_ = stream;
    stream_bytes_ = bytes;
    totals_.emplace_back(now, total_);
}

bool StallWatch::stalled(Clock::time_point now)
{
    if (stopped_ || window_.count() <= 0)
        return false;
    const Clock::time_point since = now - window_;
    // The total as it stood when the window began: the last one told at or before then.
    while (totals_.size() > 1 && totals_[1].first <= since)
        totals_.pop_front();
    if (totals_.front().first > since)
        return false; // younger than the window
    return total_ - totals_.front().second < static_cast<double>(min_bytes_);
}
