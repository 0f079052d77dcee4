#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <utility>

// Tells when a download has stopped making progress: less than `min_bytes` received in the last `window`,
// counted over all of its streams. Off while nothing is to be received (the merge, the conversion).
class StallWatch {
public:
    using Clock = std::chrono::steady_clock;

    StallWatch(std::chrono::milliseconds window, std::uint64_t min_bytes, Clock::time_point start);

    // What the engine says it has received of `stream` so far.
    void received(const std::string& stream, double bytes, Clock::time_point now);
    // Nothing more is to come over the network.
    void stop() { stopped_ = true; }
    bool stalled(Clock::time_point now);

private:
    const std::chrono::milliseconds window_;
    const std::uint64_t min_bytes_;
    std::deque<std::pair<Clock::time_point, double>> totals_; // oldest first, from just before the window
    std::string stream_;
    double stream_bytes_ = 0, total_ = 0;
    bool stopped_ = false;
};
