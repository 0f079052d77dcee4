#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "download/progress_sink.h"

// The one bar and status line that several downloads share: the bar is their mean, each ended one counted
// full, and never moves backwards while the same downloads run (one that joins starts a new view); the
// line is the latest report, with how many others run, and says when one ended and how many go on
// ("Download complete! 2 still downloading"). Any thread may call; the window gets one report at a time.
class CombinedProgress {
public:
    explicit CombinedProgress(ProgressSink& gui);

    void progress(const std::string& id, double percent, const std::string& text);
    // The download ended: saved (`text` its last report, such as "Download complete!"), or failed. A
    // failure's own text goes to its error box; the line says only that one failed. An empty `text` for a
    // failure changes nothing on screen (a download that ended without a word).
    void ended(const std::string& id, bool saved, const std::string& text);

private:
    struct Entry {
        std::string id;
        double percent = 0;
        bool ended = false;
    };
    Entry& entry(const std::string& id); // under mutex_
    size_t running() const;              // under mutex_
    double bar() const;                  // under mutex_
    void show(double percent, const std::string& text);

    ProgressSink& gui_;
    std::mutex mutex_;
    std::vector<Entry> batch_; // the downloads since the bar was last idle
    double shown_ = 0;
};
