#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "download/engine.h"
#include "download/progress_sink.h"

// The engine's percent text as a number: every "%" removed, blanks trimmed, then the whole rest read as a
// decimal number. Anything else (empty, "N/A", "1,5", "inf") counts as 0.
double parse_percent(std::string_view text);

// The number with exactly one decimal, correctly rounded, whatever the locale.
std::string format_percent(double value);

// One download on the window's bar: its streams, one after the other and each by its size, then the merge,
// the conversion and the check, so that the bar only ever moves forward; the text says which stage runs.
class DownloadProgress {
public:
    explicit DownloadProgress(ProgressSink& gui);

    // The progress callback: maps one engine event. Throws when the event has no status.
    void hook(const ProgressEvent& event);
    // The streams that the engine will fetch apart; none for a single stream.
    void set_streams(const std::vector<StreamInfo>& streams);
    void checking();
    // The bar full, with the outcome.
    void done(const std::string& text);

private:
    size_t stream_index(const std::string& format_id) const;
    double start_of(size_t index) const; // where the stream's part of the bar begins
    void show(double percent, const std::string& text);

    ProgressSink& gui_;
    std::vector<StreamInfo> streams_;
    size_t current_ = 0; // the stream under way
    bool processing_ = false;
    double shown_ = 0;
};
