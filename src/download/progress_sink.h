#pragma once

#include <string>

// Where a download job reports. The main window is the one implementation; both calls may come from any
// thread.
class ProgressSink {
public:
    virtual ~ProgressSink() = default;
    // Sets the bar to percent/100 of full and replaces the status text; returns once it is on screen.
    virtual void update_progress(double percent, const std::string& text) = 0;
    // Hands a failure to the window, which shows it in an error box; returns at once.
    virtual void show_error(const std::string& text) = 0;
};
