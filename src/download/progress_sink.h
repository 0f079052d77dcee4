#pragma once

#include <functional>
#include <string>

// Where a download job reports: the main window, through the queue, which also keeps each download's state.
// Every call may come from any thread.
class ProgressSink {
public:
    virtual ~ProgressSink() = default;
    // Sets the bar to percent/100 of full and replaces the status text; returns once it is on screen.
    virtual void update_progress(double percent, const std::string& text) = 0;
    // Hands a failure to the window, which shows it in an error box; returns at once.
    virtual void show_error(const std::string& text) = 0;
    // Names the file that the download ended in, before the last update: new, or one saved before.
    virtual void saved(const std::string& file_name, bool already_saved)
    {
        (void)file_name;
        (void)already_saved;
    }
    // Runs `wait`, which returns once what another download holds is free. Through the queue the download
    // gives up its engine's turn meanwhile, and takes the next free one, ahead of those not yet started.
    virtual void wait_outside_turn(const std::function<void()>& wait) { wait(); }
};
