#pragma once

#include <string>

// Where a download job reports. The main window is the one implementation; both calls may come from any
// thread and return once the window has done what they ask.
class ProgressSink {
public:
    virtual ~ProgressSink() = default;
    // Sets the bar to percent/100 of full and replaces the status text.
    virtual void update_progress(double percent, const std::string& text) = 0;
    // Shows a modal error box with `text`; returns once the user has dismissed it.
    virtual void show_error(const std::string& text) = 0;
};
